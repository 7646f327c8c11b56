// The exporter's web configuration (YAML) fed arbitrary bytes, read and checked as at start and at
// a reload, then turned into the server's settings. A text is either refused with a reason (and
// no exception escapes: yaml-cpp's own become a line and column) or accepted with values the
// server can use as they are: bcrypt hashes crypt(3) takes, user names without a colon, header
// names that are tokens and not the server's own, one-line values, readable files, versions in
// order; and its settings either made or refused with the key at fault.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cpu/exporter/web_config.h"
#include "cpu/exporter/web_settings.h"
#include "fuzz_support.h"

namespace {

using namespace vorlix::kestrel::exporter;

char folder[] = "/tmp/kestrel-fuzz-webconfig.XXXXXX";

void remove_folder() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// A folder with the files a configuration may name: a certificate and key (not a usable pair),
// and an empty file.
const std::string& files_folder() {
    static const std::string path = [] {
        FUZZ_CHECK(mkdtemp(folder) != nullptr);
        std::atexit(remove_folder);
        std::ofstream(std::string(folder) + "/server.crt")
            << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
        std::ofstream(std::string(folder) + "/server.key")
            << "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n";
        std::ofstream(std::string(folder) + "/empty");
        return std::string(folder);
    }();
    return path;
}

bool is_token(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
    });
}

void check_accepted(const WebConfig& config) {
    for (const auto& [user, hash] : config.users) {
        FUZZ_CHECK(!user.empty() && user.find(':') == std::string::npos);
        FUZZ_CHECK(is_bcrypt_hash(hash));
    }
    for (const auto& [name, value] : config.headers) {
        FUZZ_CHECK(is_token(name));
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        FUZZ_CHECK(lower != "content-type" && lower != "www-authenticate" && lower != "vary");
        FUZZ_CHECK(value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    }
    if (config.tls) {
        const TlsServerConfig& tls = config.tls_server;
        FUZZ_CHECK(!tls.cert_file.empty() && !tls.key_file.empty());
        FUZZ_CHECK(tls.min_version <= tls.max_version);
        FUZZ_CHECK(tls.client_auth == ClientAuth::kNoClientCert || !tls.client_ca_file.empty());
        FUZZ_CHECK(tls.cert_pem.size() <= kWebConfigFileCap);
    }
    std::shared_ptr<const WebSettings> settings;
    std::string why;
    if (make_web_settings(config, &settings, &why)) {
        FUZZ_CHECK(settings != nullptr && (settings->tls != nullptr) == config.tls);
        FUZZ_CHECK((settings->auth != nullptr) == !config.users.empty());
    } else {
        FUZZ_CHECK(why.compare(0, 17, "tls_server_config") == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    WebConfig config;
    std::string why;
    if (parse_web_config(text, files_folder(), &config, &why)) {
        check_accepted(config);
    } else {
        FUZZ_CHECK(!why.empty());
    }
    return 0;
}
