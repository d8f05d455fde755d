/*
 * Starts programs for the tests and makes the files, folders and certificates they work on.
 * spawn_program prepares arguments, environment and pipes, forks, and hands back a Child whose
 * wait() collects the outputs and the status. The child's own setup runs in prepare_child, and an
 * error there or in exec travels back over a third pipe, so a program that could not start becomes
 * an exception and not an exit code. Program copies for runs as another user are shared by the
 * whole test process under a mutex.
 */
#include "support.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "helper/process.hpp"
#include "helper/text.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace fennox::helper::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "fennox-helper-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so path_ can be taken only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code, a failed removal is dropped instead of thrown out of a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

bool is_steering_variable(const std::string& name) {
    return name.starts_with("FENNOX_") || name.starts_with("SUDO_") || name == "PKEXEC_UID" || name == "XDG_DATA_HOME";
}

// The filter applies to inherited variables only; `env` is laid over the result, so a test can
// still set a FENNOX_ variable on purpose.
std::vector<std::string> child_environment(const EnvChanges& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string item(*e);
        const auto eq = item.find('=');
        if (eq == std::string::npos) continue;
        // The split is at the first '=': "A=b=c" gives the name A and the value "b=c".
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
    return envp;
}

// The pointers lead into `items`, which must stay alive and unchanged until exec. execve needs the
// closing null.
std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::pair<UniqueFd, UniqueFd> make_pipe() {
    int fds[2];
    // Close-on-exec keeps the pipe ends out of the started program; the copies dup2 makes on the
    // standard streams lose the flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    return {UniqueFd{fds[0]}, UniqueFd{fds[1]}};
}

// In the child, between fork and exec: only system calls. Returns the errno of the first failure.
int prepare_child(const SpawnOptions& o, const char* cwd, int out_fd, int err_fd) {
    // Limits come before the change of user, since raising a hard limit needs privilege.
    for (const auto& [resource, limit] : o.limits) {
        if (::setrlimit(resource, &limit) != 0) return errno;
    }
    struct sigaction ignore {};
    // An ignored signal stays ignored across exec, and so does the blocked mask below; a handler
    // function would be reset.
    ignore.sa_handler = SIG_IGN;
    for (const int sig : o.ignored_signals) {
        if (::sigaction(sig, &ignore, nullptr) != 0) return errno;
    }
    sigset_t blocked;
    ::sigemptyset(&blocked);
    for (const int sig : o.blocked_signals) ::sigaddset(&blocked, sig);
    if (::sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0) return errno;
    if (o.umask) ::umask(*o.umask);
    if (cwd != nullptr && ::chdir(cwd) != 0) return errno;
    if (o.group) {
        // Groups change while the process is still root. If `user` is set too, its group of the
        // same number replaces this one.
        if (::setgroups(0, nullptr) != 0 || ::setgid(*o.group) != 0) return errno;
    }
    if (o.user) {
        // setuid comes last because it gives up the right to make the other two calls.
        if (::setgroups(0, nullptr) != 0 || ::setgid(*o.user) != 0 || ::setuid(*o.user) != 0) return errno;
    }
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
        ::dup2(err_fd, STDERR_FILENO) < 0) {
        return errno;
    }
    return 0;
}

// The program as another user can start it. The build folder may lie where only its owner can enter (a checkout
// below /root, mode 0700), so a run as another user starts a copy in a folder everyone may enter, made once per
// program and removed when the test process ends.
fs::path runnable_by_anyone(const fs::path& program) {
    static std::mutex mutex;
    static std::map<fs::path, fs::path> copies;
    static std::optional<TempDir> folder;
    const std::lock_guard lock(mutex);
    if (const auto it = copies.find(program); it != copies.end()) return it->second;
    if (!folder) {
        folder.emplace();
        // mkdtemp made the folder with mode 0700, which would keep the other user out.
        fs::permissions(folder->path(), static_cast<fs::perms>(0755));
    }
    // The count so far names the subfolder (0, then 1), so two programs with the same file name do
    // not collide.
    const fs::path copy = *folder / std::to_string(copies.size()) / program.filename();
    fs::create_directory(copy.parent_path());
    fs::permissions(copy.parent_path(), static_cast<fs::perms>(0755));
    fs::copy_file(program, copy);
    fs::permissions(copy, static_cast<fs::perms>(0755));
    return copies.emplace(program, copy).first->second;
}

}  // namespace

Child::~Child() {
    // pid_ is -1 after wait() or a move, and kill(-1) would signal every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool Child::ended() const {
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 while the child still runs, leaving si_pid at 0; hence
    // the comparison. WNOWAIT leaves the child to be reaped later.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

ExeRun Child::wait() {
    ExeRun run;
    // Reading comes before waitpid: a child that fills a pipe blocks until someone reads, and
    // would never end.
    read_both_to_end(out_.get(), err_.get(), run.out, run.err);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the number may belong to another process, which the destructor must not kill.
    pid_ = -1;
    // A run ended by SIGKILL (9) gives 137.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

Child spawn_program(const fs::path& given_program, const std::vector<std::string>& args, const SpawnOptions& options) {
    const fs::path program = options.user ? runnable_by_anyone(given_program) : given_program;
    // Strings and pointer arrays are built before the fork, so the child need not allocate memory.
    std::vector<std::string> argv_items{program.string()};
    argv_items.insert(argv_items.end(), args.begin(), args.end());
    std::vector<char*> argv = c_strings(argv_items);
    std::vector<std::string> env_items = child_environment(options.env);
    std::vector<char*> envp = c_strings(env_items);
    const std::string cwd = options.cwd ? options.cwd->string() : std::string();

    auto [out_read, out_write] = make_pipe();
    auto [err_read, err_write] = make_pipe();
    auto [status_read, status_write] = make_pipe();  // the child's setup or exec error; closes on exec
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // The child leaves by exec or _exit, never by return, so the parent's destructors and static
    // cleanup do not run twice.
    if (pid == 0) {
        int e = prepare_child(options, options.cwd ? cwd.c_str() : nullptr, out_write.get(), err_write.get());
        if (e == 0) {
            ::execve(program.c_str(), argv.data(), envp.data());
            e = errno;
        }
        (void)!::write(status_write.get(), &e, sizeof e);
        ::_exit(127);
    }
    // While the parent held a write end, the matching read would never see the end of the pipe.
    out_write.reset();
    err_write.reset();
    status_write.reset();
    int child_errno = 0;
    ssize_t got;
    do {
        // A successful exec closes the pipe and read returns 0; a full int means that setup or
        // exec failed.
        got = ::read(status_read.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    // Built before the check, so the failed child is reaped too.
    Child child(pid, std::move(out_read), std::move(err_read));
    if (got == sizeof child_errno) {
        (void)child.wait();
        throw std::runtime_error("could not start " + program.string() + ": " + std::strerror(child_errno));
    }
    return child;
}

std::string account_record(uid_t uid) { return " uid:" + std::to_string(uid); }

ExeRun run_helper_exe(const std::vector<std::string>& args, const EnvChanges& env, std::optional<mode_t> umask_value) {
    return spawn_program(helper_under_test, args, SpawnOptions{.env = env, .umask = umask_value}).wait();
}

ExeRun run_installed_helper(const std::vector<std::string>& args, const SpawnOptions& options) {
    return spawn_program(installed_helper, args, options).wait();
}

void write_file(const fs::path& path, const std::string& content, mode_t mode) {
    fs::create_directories(path.parent_path());
    {
        // The inner scope closes the file first: Linux refuses to execute a file still open for
        // writing.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << content;
    }
    // Set explicitly, so the umask of the test process has no say in the mode.
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// A file that cannot be opened reads as an empty string, just like an empty one.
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
    // X509_add_ext stores a copy, so `ext` is still ours to free; -1 appends it.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

}  // namespace

std::string make_cert_pem(const CertSpec& spec) {
    EVP_PKEY* key = new_key();
    // When self-signed, both names point to one key, which the end of the function must free only
    // once.
    EVP_PKEY* signer = spec.self_signed ? key : new_key();
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    // This name belongs to the certificate: entries are added in place and it is not freed here.
    X509_NAME* name = X509_get_subject_name(cert);
    for (const auto& [field, value] : spec.subject) {
        X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    }
    if (spec.self_signed) {
        // The issuer is a copy of the subject, so the subject must be complete by now.
        X509_set_issuer_name(cert, name);
    } else {
        X509_NAME* issuer = X509_NAME_new();
        X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Other CA"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, issuer);
        X509_NAME_free(issuer);
    }
    add_ext(cert, cert, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    // The signature covers all fields, so nothing may be set after it.
    X509_sign(cert, signer, EVP_sha256());

    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's own memory and has to be copied before BIO_free.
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
    // The digest is taken over the DER encoding, so line breaks or text around the PEM block do
    // not affect it.
    X509_digest(cert, EVP_sha1(), md, &len);
    X509_free(cert);
    return text::hex_upper(md, len);
}

bool running_as_root() { return ::geteuid() == 0; }

}  // namespace fennox::helper::test
