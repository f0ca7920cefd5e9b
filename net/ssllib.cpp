/*
 * Opens libssl and libcrypto at run time and fills a table of function pointers from them. The
 * first call of either public function does the work and the outcome is kept for the process.
 * loadSslLib has to come first and succeed, because openssl() has no way to report a failure.
 */
#include "net/ssllib.h"

#include "support/dynlib.h"

namespace {

using Loaded = LoadedLibrary<SslLib>;

// A function added to SslLib needs its line here as well, or its pointer is never looked up. An
// early return carries the reason in loaded.error.
Loaded openLibraries() {
    Loaded loaded;
    std::string& error = loaded.error;
    void* ssl = openLibrary(ARBORMAP_OPENSSL_SSL_SONAME, "https", error);
    if (!ssl) return loaded;
    void* crypto = openLibrary(ARBORMAP_OPENSSL_CRYPTO_SONAME, "https", error);
    if (!crypto) return loaded;
    SslLib& l = loaded.table;
    // The field is named as the function, so that the two cannot differ.
#define FROM_SSL(name) resolveSymbol(ssl, ARBORMAP_OPENSSL_SSL_SONAME, #name, l.name, error)
// #name makes the looked-up string from the field's own name, which therefore must match the
// exported symbol exactly.
#define FROM_CRYPTO(name) resolveSymbol(crypto, ARBORMAP_OPENSSL_CRYPTO_SONAME, #name, l.name, error)
    FROM_SSL(TLS_client_method);
    FROM_SSL(SSL_CTX_new);
    FROM_SSL(SSL_CTX_free);
    FROM_SSL(SSL_CTX_ctrl);
    FROM_SSL(SSL_CTX_set_options);
    FROM_SSL(SSL_CTX_set_default_verify_paths);
    FROM_SSL(SSL_CTX_load_verify_file);
    FROM_SSL(SSL_new);
    FROM_SSL(SSL_free);
    FROM_SSL(SSL_ctrl);
    FROM_SSL(SSL_set_bio);
    FROM_SSL(SSL_set_verify);
    FROM_SSL(SSL_set_hostflags);
    FROM_SSL(SSL_set1_host);
    FROM_SSL(SSL_get0_param);
    FROM_SSL(SSL_connect);
    FROM_SSL(SSL_read_ex);
    FROM_SSL(SSL_write_ex);
    FROM_SSL(SSL_get_error);
    FROM_SSL(SSL_get_verify_result);
    // The BIO, ERR and X509 functions are exported by libcrypto, hence the other handle.
    FROM_CRYPTO(BIO_new);
    FROM_CRYPTO(BIO_get_new_index);
    FROM_CRYPTO(BIO_meth_new);
    FROM_CRYPTO(BIO_meth_set_write_ex);
    FROM_CRYPTO(BIO_meth_set_read_ex);
    FROM_CRYPTO(BIO_meth_set_ctrl);
    FROM_CRYPTO(BIO_get_data);
    FROM_CRYPTO(BIO_set_data);
    FROM_CRYPTO(BIO_set_init);
    FROM_CRYPTO(BIO_set_flags);
    FROM_CRYPTO(BIO_clear_flags);
    FROM_CRYPTO(BIO_test_flags);
    FROM_CRYPTO(ERR_get_error);
    FROM_CRYPTO(ERR_peek_error);
    FROM_CRYPTO(ERR_clear_error);
    FROM_CRYPTO(ERR_reason_error_string);
    FROM_CRYPTO(X509_VERIFY_PARAM_set1_ip_asc);
    FROM_CRYPTO(X509_verify_cert_error_string);
#undef FROM_SSL
#undef FROM_CRYPTO
    return loaded;
}

// The language runs the initialiser of a local static once, and threads arriving meanwhile wait
// for it. A failed opening is kept too and not tried again.
const Loaded& loaded() {
    // Never destroyed: static destructors (the shared context's) still call in.
    static const Loaded* once = new Loaded(openLibraries());
    return *once;
}

}  // namespace

const SslLib* loadSslLib(std::string& error) {
    return loaded().get(error);
}

const SslLib& openssl() {
    return loaded().checked();  // a caller that skipped loadSslLib aborts
}
