// Defaults of every fuzz target: private roots with a local-only key store, no time service, no
// window, and no program ever started.
//
// Compiled into each fuzz target by orvek_fuzzer(). The roots are made by the program's first
// constructor, before any start-up code of the target itself (its libraries have started before,
// and none of them reads these settings while it loads; settings made earlier, from the
// pre-initialisation array, would be lost when the C library starts), under ORVEK_FUZZ_ROOT when
// the fuzz runner names a folder, else under /dev/shm, and removed when the target ends. Roots
// inherited from the caller are replaced, so a target never meets the user's brokers, keys or
// settings. A target that tries to start a program (a broker, the time service, a shell) stops
// there with a crash report instead: nothing a fuzz input selects may run outside the target.
// Run the targets without libFuzzer's -fork, -jobs and -merge (they start processes).
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char g_root[4096];

void make_folder(const char* path) { (void)::mkdir(path, 0700); }

void place(const char* setting, const char* leaf) {
    char path[4200];
    std::snprintf(path, sizeof path, "%s/%s", g_root, leaf);
    make_folder(path);
    ::setenv(setting, path, 1);
}

/// "REG_DWORD\n1\n" in <keys>/machine/SOFTWARE/Orvek/PX/LocalOnly.value: a broker that ran
/// anyway would stay on this machine.
void seed_local_only() {
    const char* parts[] = {"keys/machine", "keys/machine/SOFTWARE", "keys/machine/SOFTWARE/Orvek",
                           "keys/machine/SOFTWARE/Orvek/PX"};
    char path[4200];
    for (const char* p : parts) {
        std::snprintf(path, sizeof path, "%s/%s", g_root, p);
        make_folder(path);
    }
    std::snprintf(path, sizeof path, "%s/keys/machine/SOFTWARE/Orvek/PX/LocalOnly.value", g_root);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    static const char value[] = "REG_DWORD\n1\n";
    (void)!::write(fd, value, sizeof value - 1);
    ::close(fd);
}

void remove_tree(const char* path) {
    if (DIR* d = ::opendir(path)) {
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            char child[4200];
            std::snprintf(child, sizeof child, "%s/%s", path, e->d_name);
            struct stat st;
            if (::lstat(child, &st) == 0 && S_ISDIR(st.st_mode)) {
                remove_tree(child);
            } else {
                ::unlink(child);
            }
        }
        ::closedir(d);
    }
    ::rmdir(path);
}

const pid_t g_owner = ::getpid();

void remove_roots() {
    if (g_root[0] != '\0' && ::getpid() == g_owner) remove_tree(g_root);
}

__attribute__((constructor(101))) void make_roots() {
    const char* base = std::getenv("ORVEK_FUZZ_ROOT");
    if (base == nullptr || *base == '\0') base = "/dev/shm";
    make_folder(base);
    std::snprintf(g_root, sizeof g_root, "%s/orvek-f-XXXXXX", base);
    if (::mkdtemp(g_root) == nullptr) {
        std::fprintf(stderr, "fuzz: no private folder under %s\n", base);
        std::_Exit(2);
    }
    place("ORVEK_OBJECT_ROOT", "obj");
    place("ORVEK_KEYSTORE_ROOT", "keys");
    place("ORVEK_KEYSTORE_MACHINE_ROOT", "machine-keys");
    place("ORVEK_CONFIG_DIR", "config");
    place("XDG_CONFIG_HOME", "config");
    place("HOME", "home");
    place("TEMP", "tmp");
    seed_local_only();
    // Serial ports name no device of this machine (a target may set its own map after start).
    static char map[256 * 48];
    size_t used = 0;
    for (int n = 1; n <= 256; ++n)
        used += static_cast<size_t>(
            std::snprintf(map + used, sizeof map - used, "%sCOM%d=/nonexistent/orvek-fuzz-port", n > 1 ? ";" : "", n));
    ::setenv("ORVEK_SERIAL_MAP", map, 1);
    ::setenv("ORVEK_TIME_AUTOSTART", "0", 1);
    ::setenv("ORVEK_SYSLOG", "0", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("ORVEK_PX_LOG");
    ::unsetenv("ORVEK_PROGRAM_PATH");
    ::atexit(remove_roots);
}

[[noreturn]] void refuse(const char* what, const char* program) {
    std::fprintf(stderr, "fuzz: the target tried to start a program (%s %s); a fuzz target never does\n", what,
                 program != nullptr ? program : "");
    std::abort();
}

}  // namespace

// Every way of starting a program ends the run here. The names are taken before the C
// library's, for the target and for every library it loads.
extern "C" {
__attribute__((visibility("default"))) int posix_spawn(pid_t*, const char* path, const posix_spawn_file_actions_t*,
                                                       const posix_spawnattr_t*, char* const[], char* const[]) {
    refuse("posix_spawn", path);
}
__attribute__((visibility("default"))) int posix_spawnp(pid_t*, const char* file, const posix_spawn_file_actions_t*,
                                                        const posix_spawnattr_t*, char* const[], char* const[]) {
    refuse("posix_spawnp", file);
}
__attribute__((visibility("default"))) int execve(const char* path, char* const[], char* const[]) {
    refuse("execve", path);
}
__attribute__((visibility("default"))) int execv(const char* path, char* const[]) { refuse("execv", path); }
__attribute__((visibility("default"))) int execvp(const char* file, char* const[]) { refuse("execvp", file); }
__attribute__((visibility("default"))) int execvpe(const char* file, char* const[], char* const[]) {
    refuse("execvpe", file);
}
__attribute__((visibility("default"))) int execl(const char* path, const char*, ...) { refuse("execl", path); }
__attribute__((visibility("default"))) int execlp(const char* file, const char*, ...) { refuse("execlp", file); }
__attribute__((visibility("default"))) int execle(const char* path, const char*, ...) { refuse("execle", path); }
__attribute__((visibility("default"))) int system(const char* command) { refuse("system", command); }
__attribute__((visibility("default"))) FILE* popen(const char* command, const char*) { refuse("popen", command); }
__attribute__((visibility("default"))) pid_t fork(void) { refuse("fork", nullptr); }
__attribute__((visibility("default"))) pid_t vfork(void) { refuse("vfork", nullptr); }
}
