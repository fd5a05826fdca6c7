#pragma once
// Comparison of secrets (tags, keys, digests) whose running time does not depend on
// where the first difference lies.

#include "core/crypto/bytes.hpp"

namespace corvane::crypto {

// True when both views hold the same bytes. Views of different lengths are unequal at
// once: lengths are not secret.
bool constant_time_equal(ByteView a, ByteView b);

}  // namespace corvane::crypto
