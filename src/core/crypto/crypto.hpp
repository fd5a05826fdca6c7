#pragma once
// Everything the crypto wrappers offer, for callers that use several of them.

#include "core/crypto/aead.hpp"
#include "core/crypto/aes_cbc.hpp"
#include "core/crypto/argon2id.hpp"
#include "core/crypto/bytes.hpp"
#include "core/crypto/constant_time.hpp"
#include "core/crypto/hkdf.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/scrypt.hpp"
#include "core/crypto/secure_bytes.hpp"
#include "core/crypto/sha256.hpp"
#include "core/crypto/x25519.hpp"
