// MD5 through OpenSSL's EVP digest interface.
#include "common/MD5.h"

#include <new>

#include <openssl/evp.h>

namespace kvproxy {

MD5::MD5(const void* data, uint32_t length)
{
    static const unsigned char kEmpty = 0;
    unsigned int written = 0;
    // EVP_Digest fails only when it cannot allocate its context.
    if (EVP_Digest(length == 0 ? &kEmpty : data, length, m_digest, &written, EVP_md5(), nullptr) != 1 ||
        written != digestSize) {
        throw std::bad_alloc();
    }
}

} // namespace kvproxy
