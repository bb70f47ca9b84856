#pragma once
// The folder of this machine's signing keys and policy, fixed when the
// executable is built (/etc/kelvox): never taken from the environment or
// the command line, so that no user of a bench can move its policy.
const char* SigningConfigDir();
