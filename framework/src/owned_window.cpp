// Owned tool windows: the transient parent, and on X11 no task-bar or pager entry of their own.
#include "framework/owned_window.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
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

/// Names the owner of a mapped window to the window manager again (it reads the hint anew).
void tell_transient_for(xcb_connection_t* c, xcb_window_t w, xcb_window_t owner) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
    xcb_flush(c);
}
#endif

/// The windows a main window owns, told to the window manager again each time the main window
/// comes on the screen: a window shown before its owner was mapped names an owner the window
/// manager did not know yet, and it keeps such a window as one of its own, stacked under the main
/// window once that shows (at a program's start, the control panel and the readouts of a document
/// opened before the main window shows).
class OwnerWatch : public QObject {
public:
    static constexpr const char* kName = "orvek-owned-windows";
    explicit OwnerWatch(QWindow* owner) : QObject(owner), m_owner(owner), m_bExposed(owner->isExposed()) {
        setObjectName(kName);
        owner->installEventFilter(this);
    }
    static OwnerWatch* Of(QWindow* owner) {
        for (QObject* child : owner->children())
            if (child->objectName() == QLatin1String(kName))
                if (auto* watch = dynamic_cast<OwnerWatch*>(child)) return watch;
        return new OwnerWatch(owner);
    }
    void Add(QWidget* window) {
        m_owned.erase(std::remove_if(m_owned.begin(), m_owned.end(), [](const QPointer<QWidget>& w) { return !w; }),
                      m_owned.end());
        if (std::find(m_owned.begin(), m_owned.end(), window) == m_owned.end()) m_owned.emplace_back(window);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == m_owner && e->type() == QEvent::Expose) {
            const bool exposed = m_owner->isExposed();
            if (exposed && !m_bExposed) OnScreen();
            m_bExposed = exposed;
        }
        return QObject::eventFilter(watched, e);
    }

private:
    void OnScreen() {
        for (const QPointer<QWidget>& w : m_owned) {
            if (!w || !w->isVisible()) continue;
#if defined(ORVEK_FRAMEWORK_XCB)
            if (xcb_connection_t* c = x11_connection())
                tell_transient_for(c, static_cast<xcb_window_t>(w->winId()),
                                   static_cast<xcb_window_t>(m_owner->winId()));
#endif
            w->raise();
        }
    }
    QWindow* m_owner;
    bool m_bExposed;
    std::vector<QPointer<QWidget>> m_owned;
};

}  // namespace

void PrepareOwnedWindow(QWidget* window, QWidget* owner) {
    if (!window || !owner || !window->isWindow()) return;
    QWidget* main = owner->window();
    (void)window->winId();  // the native window exists from here on
    if (main && main != window) {
        (void)main->winId();
        if (QWindow* handle = window->windowHandle()) handle->setTransientParent(main->windowHandle());
        if (QWindow* owner = main->windowHandle()) OwnerWatch::Of(owner)->Add(window);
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
