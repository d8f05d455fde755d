#include "support.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "helper/process.hpp"
#include "helper/text.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace fennox::helper::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "fennox-helper-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

bool is_steering_variable(const std::string& name) {
    return name.starts_with("FENNOX_") || name.starts_with("SUDO_") || name == "PKEXEC_UID" || name == "XDG_DATA_HOME";
}

}  // namespace

ExeRun run_helper_exe(const std::vector<std::string>& args, const EnvChanges& env, std::optional<mode_t> umask_value) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string item(*e);
        const auto eq = item.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = item.substr(0, eq);
        if (!is_steering_variable(name)) vars[name] = item.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> envp;
    for (const auto& [name, value] : vars) envp.push_back(name + "=" + value);

    const mode_t old_umask = ::umask(umask_value.value_or(022));
    if (!umask_value) ::umask(old_umask);
    auto result = run_process(FENNOX_HELPER_EXE, args, envp);
    ::umask(old_umask);
    if (!result) throw std::runtime_error("could not start fennox-helper");
    return ExeRun{result->exited ? result->status : 128 + result->status, result->out, result->err};
}

void write_file(const fs::path& path, const std::string& content, mode_t mode) {
    fs::create_directories(path.parent_path());
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << content;
    }
    fs::permissions(path, static_cast<fs::perms>(mode));
}

std::string read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

namespace {

EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

}  // namespace

std::string make_cert_pem(const CertSpec& spec) {
    EVP_PKEY* key = new_key();
    EVP_PKEY* signer = spec.self_signed ? key : new_key();
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    for (const auto& [field, value] : spec.subject) {
        X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    }
    if (spec.self_signed) {
        X509_set_issuer_name(cert, name);
    } else {
        X509_NAME* issuer = X509_NAME_new();
        X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Other CA"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, issuer);
        X509_NAME_free(issuer);
    }
    add_ext(cert, cert, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    X509_sign(cert, signer, EVP_sha256());

    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    X509_free(cert);
    if (signer != key) EVP_PKEY_free(signer);
    EVP_PKEY_free(key);
    return pem;
}

std::string thumbprint_of_pem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    X509_digest(cert, EVP_sha1(), md, &len);
    X509_free(cert);
    return text::hex_upper(md, len);
}

bool running_as_root() { return ::geteuid() == 0; }

}  // namespace fennox::helper::test
