#pragma once
#include "platform/hex.h"

namespace sablin {

// Upper-case hexadecimal, two characters per byte, in the order given.
using platform::BytesToHex;

}  // namespace sablin
