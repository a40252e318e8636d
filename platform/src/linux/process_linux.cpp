// Processes on Linux: posix_spawn in a new session, nice values, and the module-relative search for programs and libraries.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/file_names.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"
#include "platform/version_record.hpp"

#include "sched_attr.hpp"

extern char** environ;

namespace orvek {

namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool executable_file(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool readable_file(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), R_OK) == 0;
}

#ifndef ORVEK_REL_LIB_TO_BIN
#error "the installation's layout is set by the build (cmake/Orvek.cmake)"
#endif

/// A folder as the system finds it (links and ".." resolved) when it exists, else as given.
std::string real_folder(const std::string& dir) {
    char buf[PATH_MAX];
    if (::realpath(dir.c_str(), buf) != nullptr) return buf;
    return dir;
}

void add_folder(std::vector<std::string>& out, const std::string& dir) {
    if (dir.empty() || dir.front() != '/') return;  // never a relative folder: that would be the current one
    const std::string real = real_folder(dir);
    for (const auto& d : out) {
        if (d == real) return;
    }
    out.push_back(real);
}

void add_override(std::vector<std::string>& out, const char* list) {
    std::string_view rest = list != nullptr ? list : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        add_folder(out, std::string(rest.substr(0, colon)));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
}

/// The folders of the calling module and of the running program, each followed by the folder the
/// installation keeps the other kind of file in (recorded by the build relative to it: a library
/// folder "lib" or "lib/x86_64-linux-gnu" reaches "bin" through "../bin" or "../../bin"), then the
/// build tree's ("bin" and "tests" beside "lib").
void add_module_folders(std::vector<std::string>& out, const void* caller, bool programs) {
    const std::string program = module_file_path(nullptr);
    const std::string module = module_file_path_at(caller);
    for (const std::string& file : {module, program}) {
        const std::string dir = folder_of(file);
        if (dir.empty()) continue;
        const bool isProgram = file == program;
        add_folder(out, dir);
        if (programs && !isProgram) add_folder(out, dir + "/" + ORVEK_REL_LIB_TO_BIN);
        if (!programs && isProgram) add_folder(out, dir + "/" + ORVEK_REL_BIN_TO_LIB);
        add_folder(out, folder_of(dir) + (programs ? "/bin" : "/lib"));
    }
}

std::vector<std::string> search_folders(const void* caller, bool programs) {
    std::vector<std::string> out;
    add_override(out, std::getenv(programs ? settings::kProgramPath : settings::kLibraryPath));
    add_module_folders(out, caller, programs);
    // Programs not found with the suite are looked for on PATH (its absolute folders only).
    if (programs) add_override(out, std::getenv("PATH"));
    return out;
}

Expected<std::string, int> find_in(std::string_view name, const std::vector<std::string>& folders, bool program) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return unexpected(EINVAL);
    if (name.find('/') != std::string_view::npos) {
        if (name.front() != '/') return unexpected(EINVAL);  // a relative path would lean on the current folder
        const std::string p(name);
        if (program ? executable_file(p) : readable_file(p)) return p;
        return unexpected(ENOENT);
    }
    const std::string file = file_names::map_module_name(name);
    // Program names that the map does not know keep their spelling (Linux names are case-sensitive).
    // A library of the suite is found by its run-time name first ("libtime.so.1"): an installation
    // without development files has no "libtime.so".
    std::vector<std::string> candidates;
    if (!program && file.size() > 3 && file.compare(file.size() - 3, 3, ".so") == 0) {
        candidates.push_back(file + "." + ORVEK_SOVERSION);
    }
    candidates.push_back(file);
    if (file != name) candidates.emplace_back(name);
    for (const std::string& dir : folders) {
        for (const std::string& f : candidates) {
            const std::string p = dir + "/" + f;
            if (program ? executable_file(p) : readable_file(p)) return p;
        }
    }
    return unexpected(ENOENT);
}

}  // namespace

ORVEK_PLATFORM_API int nice_of(PriorityClass c) noexcept {
    switch (c) {
    case PriorityClass::Idle: return 19;
    case PriorityClass::BelowNormal: return 10;
    case PriorityClass::Normal: return 0;
    case PriorityClass::AboveNormal: return -5;
    case PriorityClass::High: return -10;
    case PriorityClass::Realtime: return -20;
    }
    return 0;
}

ORVEK_PLATFORM_API bool set_thread_class(long tid, PriorityClass c) noexcept {
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_of(c)) == 0;
}

ORVEK_PLATFORM_API bool set_thread_slice(long tid, uint64_t ns) noexcept {
    // The slice goes with the nice value the thread has now and leaves its policy as it is; a
    // kernel that takes no slice requests keeps its own.
    platform::detail::SchedAttr attr{};
    attr.flags = platform::detail::kKeepPolicy;
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (now == -1 && errno != 0) return false;
    attr.nice = now;
    attr.runtime = ns;
    return platform::detail::set_sched_attr(tid, attr) == 0;
}

namespace {
// Calls `apply(tid)` for every thread of the process (the caller first); false when one failed
// for a thread that still runs.
template <class Apply>
bool for_each_thread(Apply&& apply) {
    const long self = ::syscall(SYS_gettid);
    bool ok = apply(self);
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            const long tid = std::strtol(e->d_name, nullptr, 10);
            if (tid <= 0 || tid == self) continue;
            // A thread that ended meanwhile is no failure.
            if (!apply(tid) && errno != ESRCH) ok = false;
        }
        ::closedir(d);
    }
    return ok;
}
}  // namespace

ORVEK_PLATFORM_API bool set_priority_class(PriorityClass c) noexcept {
    // A nice value belongs to one thread on Linux: the class of the process is given to each of
    // its threads (threads started later take their starter's).
    return for_each_thread([c](long tid) { return set_thread_class(tid, c); });
}

ORVEK_PLATFORM_API bool set_process_slice(uint64_t ns) noexcept {
    return for_each_thread([ns](long tid) { return set_thread_slice(tid, ns); });
}

ORVEK_PLATFORM_API bool started_hidden() noexcept {
    const char* v = std::getenv(settings::kStartHidden);
    return v != nullptr && std::strcmp(v, "1") == 0;
}

ORVEK_PLATFORM_API Expected<uint32_t, int> spawn_detached(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const SpawnOptions& options) {
    if (program.empty() || program.front() != '/') return unexpected(EINVAL);
    std::vector<std::string> argStore;
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The environment: ours, less what the options replace, plus their entries and the hint.
    std::vector<std::string> extra = options.environment;
    if (options.startHidden) extra.push_back(std::string(settings::kStartHidden) + "=1");
    auto replaced = [&extra](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (name == std::string(settings::kStartHidden) + "=") return true;  // the hint is never inherited
        for (const auto& x : extra) {
            if (x.compare(0, name.size(), name) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> envStore;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (!replaced(*e)) envStore.emplace_back(*e);
    }
    envStore.insert(envStore.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);  // nothing of ours leaks into the program
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return unexpected(rc);
    if (options.priority != PriorityClass::Normal) {
        (void)set_thread_class(pid, options.priority);  // ignored when refused
    }
    if (!options.keepChild) {
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    }
    return static_cast<uint32_t>(pid);
}

ORVEK_PLATFORM_API Expected<int, int> wait_child(uint32_t pid, int timeoutMs) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeoutMs);
        } while (r < 0 && errno == EINTR);
        ::close(pidfd);
        if (r == 0) return unexpected(ETIMEDOUT);
    }
    int status = 0;
    pid_t w;
    do {
        w = ::waitpid(static_cast<pid_t>(pid), &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0) return unexpected(errno);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return unexpected(EINVAL);
}

ORVEK_PLATFORM_API std::vector<std::string> program_search_folders(const void* caller) {
    return search_folders(caller, true);
}

ORVEK_PLATFORM_API std::vector<std::string> library_search_folders(const void* caller) {
    return search_folders(caller, false);
}

ORVEK_PLATFORM_API const InstallLayout& install_layout() noexcept {
    static const InstallLayout layout{ORVEK_REL_LIB_TO_BIN, ORVEK_REL_BIN_TO_LIB, ORVEK_REL_BIN_TO_PLUGINS};
    return layout;
}

ORVEK_PLATFORM_API Expected<std::string, int> find_program_for(std::string_view name, const void* caller) {
    return find_in(name, program_search_folders(caller), true);
}

ORVEK_PLATFORM_API Expected<std::string, int> find_library_for(std::string_view name, const void* caller) {
    return find_in(name, library_search_folders(caller), false);
}

ORVEK_PLATFORM_API Expected<void*, LoadError> load_library_for(std::string_view name, const void* caller) {
    auto path = find_library_for(name, caller);
    if (!path) {
        return unexpected(LoadError{path.error(), "library " + std::string(name) + " not found"});
    }
    void* h = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char* why = ::dlerror();
        return unexpected(LoadError{EINVAL, why != nullptr ? why : "cannot load " + *path});
    }
    return h;
}

ORVEK_PLATFORM_API void* find_symbol(void* library, const char* name) noexcept {
    if (library == nullptr || name == nullptr) return nullptr;
    return ::dlsym(library, name);
}

ORVEK_PLATFORM_API void free_library(void* library) noexcept {
    if (library != nullptr) ::dlclose(library);
}

}  // namespace orvek
