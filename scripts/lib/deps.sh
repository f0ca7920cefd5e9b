# Sourced by the scripts: make sure the build tools are present, installing
# the Debian packages when something is missing and we run as root.
set -euo pipefail

_apt_updated=0
_missing_pkgs=()

need_pkg() { _missing_pkgs+=("$1"); }

install_missing() {
    if [ ${#_missing_pkgs[@]} -eq 0 ]; then return 0; fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "error: missing packages: ${_missing_pkgs[*]} (run as root or install them)" >&2
        exit 1
    fi
    if [ $_apt_updated -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get update -q
        _apt_updated=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${_missing_pkgs[@]}"
    _missing_pkgs=()
}

check_build_deps() {
    command -v cmake >/dev/null 2>&1 || need_pkg cmake
    command -v ninja >/dev/null 2>&1 || need_pkg ninja-build
    command -v c++ >/dev/null 2>&1 || command -v g++ >/dev/null 2>&1 || need_pkg g++
    [ -f /usr/include/gtest/gtest.h ] || need_pkg libgtest-dev
    [ -f /usr/include/gmock/gmock.h ] || need_pkg libgmock-dev
    command -v pkg-config >/dev/null 2>&1 || need_pkg pkg-config
    [ -f /usr/include/microhttpd.h ] || need_pkg libmicrohttpd-dev
    [ -f /usr/include/openssl/ssl.h ] || need_pkg libssl-dev
    # https checks certificates against the system's store.
    [ -f /etc/ssl/certs/ca-certificates.crt ] || need_pkg ca-certificates
    [ -f /usr/include/ares.h ] || need_pkg libc-ares-dev
    # The crawl store's engine (store/), opened at run time only by a crawl kept on disk.
    [ -f /usr/include/rocksdb/c.h ] || need_pkg librocksdb-dev
    # Compressed answers (http/contentcoding.cpp): zlib for gzip and deflate,
    # brotli for br, opened at run time by the first such body.
    [ -f /usr/include/zlib.h ] || need_pkg zlib1g-dev
    [ -f /usr/include/brotli/decode.h ] || need_pkg libbrotli-dev
    install_missing
}

check_test_deps() {
    command -v python3 >/dev/null 2>&1 || need_pkg python3
    # The TLS tests make their certificates with the openssl command.
    command -v openssl >/dev/null 2>&1 || need_pkg openssl
    command -v chromium >/dev/null 2>&1 || need_pkg chromium
    { command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; } || need_pkg npm
    command -v xmllint >/dev/null 2>&1 || need_pkg libxml2-utils
    install_missing
}
