/*
 * Hashes the bytes in one OpenSSL call, then hex-encodes just the n bytes reported as written.
 */
#include "core/digest.h"

#include <openssl/evp.h>

#include "core/text.h"

namespace quillomar {

std::string sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  return hexEncode(std::string_view(reinterpret_cast<char*>(md), n));
}

}  // namespace quillomar
