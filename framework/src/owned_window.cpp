// Owned tool windows: the transient parent, and on X11 no task-bar or pager entry of their own.
#include "framework/owned_window.hpp"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(ORVEK_FRAMEWORK_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace orvek::framework {

namespace {

#if defined(ORVEK_FRAMEWORK_XCB)
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::char_traits<char>::length(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

/// Adds the skip-task-bar and skip-pager states to the (unmapped) window's _NET_WM_STATE, keeping
/// what is there: the toolkit merges its own states into the property when it maps the window.
void skip_task_bar(xcb_connection_t* c, xcb_window_t w) {
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t wanted[] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    if (state == XCB_ATOM_NONE) return;
    std::vector<xcb_atom_t> atoms;
    const auto cookie = xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 1024);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    for (xcb_atom_t a : wanted) {
        if (a != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(atoms.size()),
                        atoms.data());
    xcb_flush(c);
}

/// Asks the window manager to add the skip-task-bar and skip-pager states to the mapped window
/// (the request of a mapped window's state change that the window manager honours).
void ask_skip_task_bar(xcb_connection_t* c, xcb_window_t w) {
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    if (state == XCB_ATOM_NONE) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (screen == nullptr) return;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = state;
    ev.data.data32[0] = 1;  // add
    ev.data.data32[1] = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    ev.data.data32[2] = atom(c, "_NET_WM_STATE_SKIP_PAGER");
    ev.data.data32[3] = 1;  // from an application
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
}

xcb_connection_t* x11_connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}
#endif

}  // namespace

void PrepareOwnedWindow(QWidget* window, QWidget* owner) {
    if (!window || !owner || !window->isWindow()) return;
    QWidget* main = owner->window();
    (void)window->winId();  // the native window exists from here on
    if (main && main != window) {
        (void)main->winId();
        if (QWindow* handle = window->windowHandle()) handle->setTransientParent(main->windowHandle());
    }
#if defined(ORVEK_FRAMEWORK_XCB)
    if (window->isVisible()) return;
    if (xcb_connection_t* c = x11_connection()) skip_task_bar(c, static_cast<xcb_window_t>(window->winId()));
#endif
}

void OwnedWindowShown(QWidget* window) {
    if (!window || !window->isWindow() || !window->isVisible()) return;
#if defined(ORVEK_FRAMEWORK_XCB)
    if (xcb_connection_t* c = x11_connection()) ask_skip_task_bar(c, static_cast<xcb_window_t>(window->winId()));
#endif
}

}  // namespace orvek::framework
