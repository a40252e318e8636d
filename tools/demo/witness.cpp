// orvek-witness: the demo's witness; it counts what goes through the broker and takes pictures of windows.
//
//   orvek-witness watch FILE
//     Waits (up to 30 s) for the broker to run, registers with it (it never starts one) as
//     "WITNESS", subscribes to every
//     message and counts the deliveries by message name until SIGINT or SIGTERM. Then it writes to
//     FILE, and to standard output, what it saw: the counts, the quality of the time service's
//     source as its clock ticks give it, the time service's alarms, and the broker's own totals
//     (its statistics summary of the local clients); and unregisters.
//   orvek-witness pictures TITLE=FILE ...
//     For each, the viewable window of the X display whose title begins with TITLE is raised and
//     saved as a PNG picture. Exit status 1 when one of them could not be taken.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "channel/object_names.hpp"
#include "platform/last_error.hpp"
#include "platform/named_event.hpp"
#include "platform/program_options.hpp"
#include "pxdll/PXdll.h"

#if defined(WITNESS_PICTURES)
#include <xcb/xcb.h>

#include <QImage>
#endif

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Watch(const std::string& file) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // The broker must run already: registering would otherwise start one of the witness's own.
    bool running = false;
    for (int i = 0; i < 300 && !g_stop && !running; ++i) {
        if (auto event = orvek::platform::NamedEvent::open(orvek::channel::kRunningEventName)) {
            event->close();
            running = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (!running) {
        std::fprintf(stderr, "orvek-witness: no broker is running\n");
        return 1;
    }
    if (!PX_RegisterClient("WITNESS", nullptr, PX_NO_THREAD, 0) ||
        !PX_SubscribeMessage(nullptr, nullptr, 0, nullptr, nullptr, 1, 0)) {
        std::fprintf(stderr, "orvek-witness: %s\n", PX_ErrorMessage(orvek::platform::last_error()));
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::map<std::string, uint64_t> counts;
    std::vector<std::string> alarms;
    int tickQuality = -1;
    uint64_t total = 0;
    std::vector<uint8_t> data(65536);
    bool brokerGone = false;
    while (!g_stop && !brokerGone) {
        if (!PX_WaitForMessage(200)) {
            if (orvek::platform::last_error() == PX_E_NOT_REGISTERED) brokerGone = true;
            continue;
        }
        for (;;) {
            char message[128] = {}, subKey[128] = {};
            uint32_t length = 0;
            const int ok =
                PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, message, sizeof message, subKey, sizeof subKey,
                                  nullptr, data.data(), static_cast<uint32_t>(data.size()), &length);
            if (!ok && (orvek::platform::last_error() & ~0x1Fu) != PX_E_TOO_SMALL)
                break;  // nothing left (or the broker went)
            ++total;
            ++counts[message];
            if (std::strcmp(message, "ALA~Alarm") == 0 && length >= 12 + 256) {
                // Time (8 bytes), severity (4), then the text.
                alarms.emplace_back(reinterpret_cast<const char*>(data.data()) + 12,
                                    strnlen(reinterpret_cast<const char*>(data.data()) + 12, 256));
            } else if (std::strcmp(message, "TIM~ClockTick") == 0 && std::strcmp(subKey, "OneSecond") == 0 &&
                       length >= 12) {
                uint32_t flags = 0;
                std::memcpy(&flags, data.data() + 8, 4);
                tickQuality = static_cast<int>(flags);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::ostringstream out;
    char line[256];
    std::snprintf(line, sizeof line,
                  "Messages through the broker, as a subscriber of every one saw them: %llu in %.0f s\n",
                  static_cast<unsigned long long>(total), seconds);
    out << line;
    for (const auto& [name, n] : counts) {
        std::snprintf(line, sizeof line, "  %-24s %llu\n", name.c_str(), static_cast<unsigned long long>(n));
        out << line;
    }
    if (tickQuality >= 0) {
        out << "Time service: ticking every second on a source of quality " << tickQuality << "\n";
    } else {
        out << "Time service: no clock ticks seen (no valid time source)\n";
    }
    out << "Time service alarms:\n";
    for (const auto& a : alarms) out << "  " << a << "\n";
    if (!brokerGone) {
        std::vector<char> summary(16384);
        uint32_t length = 0;
        if (PX_Command(PX_CMD_STATISTICS_SUMMARY, "L", 1, summary.data(), static_cast<uint32_t>(summary.size()),
                       &length)) {
            out << "Broker totals of the local clients:\n" << std::string(summary.data(), length);
            if (length > 0 && summary[length - 1] != '\n') out << "\n";
        }
        PX_UnregisterClient();
    } else {
        out << "The broker went before the witness was stopped.\n";
    }
    const std::string text = out.str();
    std::fputs(text.c_str(), stdout);
    std::ofstream(file) << text;
    return 0;
}

#if defined(WITNESS_PICTURES)

std::string Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr);
    if (!reply) return {};
    std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    free(reply);
    return value;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

struct Found {
    xcb_window_t window = XCB_WINDOW_NONE;  ///< the window with the title
    xcb_window_t top = XCB_WINDOW_NONE;     ///< its ancestor among the root's children (a frame, with a window manager)
};

/// The first viewable window below `parent` (three levels at most) whose title begins with `title`.
Found Find(xcb_connection_t* c, xcb_window_t parent, xcb_window_t top, const std::string& title, int depth) {
    static const xcb_atom_t netName = Atom(c, "_NET_WM_NAME"), utf8 = Atom(c, "UTF8_STRING");
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
    if (!tree) return {};
    Found found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    for (int i = n - 1; i >= 0 && found.window == XCB_WINDOW_NONE; --i) {  // topmost first
        const xcb_window_t w = children[i];
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        if (!viewable) continue;
        std::string name = Property(c, w, netName, utf8);
        if (name.empty()) name = Property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        const xcb_window_t ancestor = top == XCB_WINDOW_NONE ? w : top;
        if (name.compare(0, title.size(), title) == 0) {
            found = Found{w, ancestor};
        } else if (depth < 3) {
            found = Find(c, w, ancestor, title, depth + 1);
        }
    }
    free(tree);
    return found;
}

bool Picture(xcb_connection_t* c, xcb_window_t root, const std::string& title, const std::string& file) {
    const Found f = Find(c, root, XCB_WINDOW_NONE, title, 0);
    if (f.window == XCB_WINDOW_NONE) {
        std::fprintf(stderr, "orvek-witness: no window \"%s\"\n", title.c_str());
        return false;
    }
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, f.top, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the program repaints what was covered
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, f.window), nullptr);
    if (!geometry) return false;
    const uint16_t width = geometry->width, height = geometry->height;
    free(geometry);
    auto* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, f.window, 0, 0, width, height, ~0u), nullptr);
    if (!image) return false;
    const int bytes = xcb_get_image_data_length(image);
    bool saved = false;
    if (bytes == width * height * 4) {  // 24-bit colour in 32-bit pixels, as X servers store it here
        const QImage picture(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32);
        saved = picture.save(QString::fromStdString(file), "PNG");
    } else {
        std::fprintf(stderr, "orvek-witness: \"%s\" is not in 32-bit pixels\n", title.c_str());
    }
    free(image);
    return saved;
}

int Pictures(int argc, char** argv) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "orvek-witness: no X display\n");
        xcb_disconnect(c);
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    int status = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos || !Picture(c, root, arg.substr(0, eq), arg.substr(eq + 1))) status = 1;
    }
    xcb_disconnect(c);
    return status;
}

#else

int Pictures(int, char**) {
    std::fprintf(stderr, "orvek-witness: built without X pictures\n");
    return 1;
}

#endif

const orvek::ProgramUsage kUsage{
    "orvek-witness",
    "watch FILE | pictures TITLE=FILE ...",
    "The demo's witness. watch: waits for the broker (it never starts one), counts every message it\n"
    "delivers until SIGINT or SIGTERM and writes the account to FILE. pictures: saves the window of\n"
    "the X display whose title begins with TITLE as the PNG picture FILE.\n",
    {},
    false,
    true};

}  // namespace

int main(int argc, char** argv) {
    if (auto end = orvek::answer_standard_options(argc, argv, kUsage)) return *end;
    if (argc == 3 && std::strcmp(argv[1], "watch") == 0) return Watch(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "pictures") == 0) return Pictures(argc - 2, argv + 2);
    orvek::print_usage(stderr, kUsage);
    return 2;
}
