// minisign's formats as the signature layer reads them, and the verdicts
// that need no minisign tool: key ids as minisign shows them, base64, a
// signature file cut at each line, the release a trusted comment names, and
// a legacy signature over more than the load keeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "signature/base64.h"
#include "signature/minisign_key.h"
#include "signature/minisign_signature.h"
#include "signature/signature_check.h"

namespace {

using ::testing::HasSubstr;

// A public key minisign 0.11 wrote, with the id it printed for it.
constexpr const char* PUBLIC_KEY =
    "untrusted comment: minisign public key 8D2E5E60ADC35C5E\n"
    "RWReXMOtYF4ujYmWjnVIVNzLuu/803nLPywRQcwVWk/raHCO2dZfQPLt\n";
// A signature it made with that key over "hello\n".
constexpr const char* SIGNATURE =
    "untrusted comment: signature from minisign secret key\n"
    "RUReXMOtYF4ujfH/2Zb5MSqRH4aTuL67t6Q7HW+9TfmbqLPNfsPqktt3IxrQVy7tq5CD+yCUFLMT2pRyhEZRORYXDjQaoRSqiAc=\n"
    "trusted comment: kelvox-firmware version=1.11\n"
    "UuBsiMBKyGd/e6M3lZPsoqfT4YqNReTOnG7DAZ3b58XCq8tMuW+owPxGtYm2zummizyweeuh1vTF2JYZeKwsDw==\n";

// The id is held lowest byte first and shown as one hexadecimal number, highest digit first, so
// the text runs through the bytes backwards.
TEST(MinisignKey, ItsIdReadsAsMinisignPrintsItAndBack) {
  std::string why;
  const auto key = ParsePublicKey(PUBLIC_KEY, &why);
  ASSERT_TRUE(key) << why;
  EXPECT_EQ(KeyIdText(key->id), "8D2E5E60ADC35C5E");
  // Lower case reads the same as upper. The three refusals after it are a letter beyond F, a 17th
  // digit that eight bytes cannot hold, and no digits at all.
  EXPECT_EQ(ParseKeyIdText("8d2e5e60adc35c5e"), key->id);
  EXPECT_FALSE(ParseKeyIdText("8D2E5E60ADC35C5G"));
  EXPECT_FALSE(ParseKeyIdText("18D2E5E60ADC35C5E"));
  EXPECT_FALSE(ParseKeyIdText(""));
  // minisign prints no leading zeros.
  const KeyId small{0xF8, 0x33, 0x25, 0xAD, 0xB5, 0x6F, 0xEC, 0x05};
  // The last byte, 0x05, shows as a bare 5, which leaves 15 digits. Reading them back has to
  // restore the full eight bytes.
  EXPECT_EQ(KeyIdText(small), "5EC6FB5AD2533F8");
  EXPECT_EQ(ParseKeyIdText("5EC6FB5AD2533F8"), small);
}

TEST(MinisignKey, AnythingButAnEd25519KeyIsRefused) {
  const char* const bad[] = {
      "",
      "RWReXMOtYF4ujYmWjnVIVNzLuu/803nLPywRQcwVWk/raHCO2dZfQPLt\n",                        // no comment line
      "untrusted comment: x\nRWReXMOtYF4ujYmWjnVIVNzLuu/803nLPywRQcwVWk/raHCO2dZfQPL\n",   // cut
      "untrusted comment: x\nRUReXMOtYF4ujYmWjnVIVNzLuu/803nLPywRQcwVWk/raHCO2dZfQPLt\n",  // "ED"
  };
  for (const char* text : bad) {
    // Fresh for each text, so a reason left by the one before cannot satisfy the check.
    std::string why;
    EXPECT_FALSE(ParsePublicKey(text, &why)) << text;
    EXPECT_THAT(why, HasSubstr("not a minisign public key"));
  }
}

TEST(Base64, DecodesTheStandardAlphabetWithPaddingOnly) {
  EXPECT_EQ(DecodeBase64("aGVsbG8="), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  // Covers both symbols of the standard alphabet: the values 62, 63 and 60 make 18 bits, of which
  // the first 16 are FB FF and the last two are zero padding.
  EXPECT_EQ(DecodeBase64("+/8="), (std::vector<std::uint8_t>{0xFB, 0xFF}));
  // In order: empty, padding missing, unused low bits not zero (9 is 61 where 8 is 60), a symbol
  // of the URL alphabet, too few symbols for one byte, and a line break inside.
  for (const char* bad : {"", "aGVsbG8", "aGVsbG9=", "aGV-bG8=", "a===", "aGVs\nbG8="}) {
    EXPECT_FALSE(DecodeBase64(bad)) << bad;
  }
}

TEST(MinisignSignature, ReadsEachPartAndRefusesAFileCutAtAnyLine) {
  std::string why;
  const auto whole = ParseSignature(SIGNATURE, &why);
  ASSERT_TRUE(whole) << why;
  EXPECT_TRUE(whole->prehashed);
  EXPECT_EQ(KeyIdText(whole->keyId), "8D2E5E60ADC35C5E");
  EXPECT_EQ(whole->trustedComment, "kelvox-firmware version=1.11");
  const std::string text = SIGNATURE;
  // Steps of 7 are shorter than any of the four lines, so each line is cut at least once, and 0
  // gives the empty file. The bound leaves out the text that lacks only its final line break.
  for (std::size_t cut = 0; cut + 1 < text.size(); cut += 7) {
    EXPECT_FALSE(ParseSignature(text.substr(0, cut), &why)) << cut;
    EXPECT_FALSE(why.empty());
  }
}

TEST(SignatureCheck, TheSignatureVerifiesOverTheBlake2bOfItsFileAlone) {
  std::string why;
  const auto key = ParsePublicKey(PUBLIC_KEY, &why);
  const auto signature = ParseSignature(SIGNATURE, &why);
  ASSERT_TRUE(key && signature);
  const TrustedKeys trusted{{*key}, {}};
  CBlake2b512 hello;
  // Fed in two pieces, since the digest must not depend on how the file's bytes arrive.
  hello.Add("hel", 3);
  hello.Add("lo\n", 3);
  // Only the digest is given; a pre-hashed signature needs nothing else of the file.
  const SignatureVerdict good = CheckSignature(*signature, trusted, {hello.Result(), std::nullopt});
  EXPECT_EQ(good.state, SignatureVerdict::State::Good) << good.cause;
  EXPECT_EQ(good.release, "1.11");
  CBlake2b512 other;
  // As long as the signed text but with another last byte, so the content alone makes the
  // difference.
  other.Add("hello!", 6);
  EXPECT_THAT(CheckSignature(*signature, trusted, {other.Result(), std::nullopt}).cause,
              HasSubstr("does not match the file"));
}

TEST(SignatureCheck, ALegacySignatureOverMoreThanTheLoadKeepsIsRefusedSayingSo) {
  std::string why;
  const auto key = ParsePublicKey(PUBLIC_KEY, &why);
  auto signature = ParseSignature(SIGNATURE, &why);
  ASSERT_TRUE(key && signature);
  // Turns the parsed signature into a legacy one, which is made over the file's bytes and not
  // their digest. With neither given there is nothing to verify against, and the cause must name
  // the limit and the way round it.
  signature->prehashed = false;
  const SignatureVerdict verdict = CheckSignature(*signature, {{*key}, {}}, {std::nullopt, std::nullopt});
  EXPECT_EQ(verdict.state, SignatureVerdict::State::Bad);
  EXPECT_THAT(verdict.cause, HasSubstr("more than 16 MiB"));
  EXPECT_THAT(verdict.cause, HasSubstr("sign it in minisign's default form"));
}

TEST(SignatureCheck, TheReleaseIsTheVersionWordOfTheTrustedComment) {
  EXPECT_EQ(ReleaseOf("kelvox-firmware version=1.11"), "1.11");
  // The value ends at the space, so later words stay out of the release.
  EXPECT_EQ(ReleaseOf("version=2.0 built=ci"), "2.0");
  EXPECT_EQ(ReleaseOf("timestamp:1 file:x.hex"), "");
  // The word has to start with version=; finding it inside a longer word is not enough. No match
  // gives an empty release.
  EXPECT_EQ(ReleaseOf("subversion=3"), "");
}

}  // namespace
