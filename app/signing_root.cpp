/*
 * Returns the path that KELVOX_SIGNING_DIR holds at compile time.
 */
#include "app/signing_root.h"

const char* SigningConfigDir() {
  return KELVOX_SIGNING_DIR;
}
