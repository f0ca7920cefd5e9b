// OpenSSL, opened at run time by the first TLS handshake: linking libssl and
// libcrypto would cost every command, plain http crawls included, about 1 ms
// of start-up.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string>

// The libraries' functions in use, with the headers' types and names. The
// headers' macros that expand to calls (SSL_CTX_set_min_proto_version,
// BIO_set_retry_read, ...) are spelt out at their uses through these.
struct SslLib {
    // libssl
    decltype(&::TLS_client_method) TLS_client_method;
    decltype(&::SSL_CTX_new) SSL_CTX_new;
    decltype(&::SSL_CTX_free) SSL_CTX_free;
    decltype(&::SSL_CTX_ctrl) SSL_CTX_ctrl;
    decltype(&::SSL_CTX_set_options) SSL_CTX_set_options;
    decltype(&::SSL_CTX_set_default_verify_paths) SSL_CTX_set_default_verify_paths;
    decltype(&::SSL_CTX_load_verify_file) SSL_CTX_load_verify_file;
    decltype(&::SSL_new) SSL_new;
    decltype(&::SSL_free) SSL_free;
    decltype(&::SSL_ctrl) SSL_ctrl;
    decltype(&::SSL_set_bio) SSL_set_bio;
    decltype(&::SSL_set_verify) SSL_set_verify;
    decltype(&::SSL_set_hostflags) SSL_set_hostflags;
    decltype(&::SSL_set1_host) SSL_set1_host;
    decltype(&::SSL_get0_param) SSL_get0_param;
    decltype(&::SSL_connect) SSL_connect;
    decltype(&::SSL_read_ex) SSL_read_ex;
    decltype(&::SSL_write_ex) SSL_write_ex;
    decltype(&::SSL_get_error) SSL_get_error;
    decltype(&::SSL_get_verify_result) SSL_get_verify_result;
    // libcrypto
    decltype(&::BIO_new) BIO_new;
    decltype(&::BIO_get_new_index) BIO_get_new_index;
    decltype(&::BIO_meth_new) BIO_meth_new;
    decltype(&::BIO_meth_set_write_ex) BIO_meth_set_write_ex;
    decltype(&::BIO_meth_set_read_ex) BIO_meth_set_read_ex;
    decltype(&::BIO_meth_set_ctrl) BIO_meth_set_ctrl;
    decltype(&::BIO_get_data) BIO_get_data;
    decltype(&::BIO_set_data) BIO_set_data;
    decltype(&::BIO_set_init) BIO_set_init;
    decltype(&::BIO_set_flags) BIO_set_flags;
    decltype(&::BIO_clear_flags) BIO_clear_flags;
    decltype(&::BIO_test_flags) BIO_test_flags;
    decltype(&::ERR_get_error) ERR_get_error;
    decltype(&::ERR_peek_error) ERR_peek_error;
    decltype(&::ERR_clear_error) ERR_clear_error;
    decltype(&::ERR_reason_error_string) ERR_reason_error_string;
    decltype(&::X509_VERIFY_PARAM_set1_ip_asc) X509_VERIFY_PARAM_set1_ip_asc;
    decltype(&::X509_verify_cert_error_string) X509_verify_cert_error_string;
};

// The libraries, opened and resolved on the first call (once, for every
// thread); nullptr when they cannot be, with the reason in error.
const SslLib* loadSslLib(std::string& error);
// The libraries once loadSslLib has succeeded.
const SslLib& openssl();
