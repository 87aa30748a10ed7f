#include "app/InstanceGuard.h"

#ifdef QUORVEL_HAVE_XCB

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {
namespace {

// xcb replies are malloc'ed; this frees them when they go out of scope.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// ICCCM WM_STATE values.
constexpr uint32_t kNormalState = 1;
constexpr uint32_t kIconicState = 3;
// EWMH: _NET_WM_STATE "remove" action, and the "pager" source indication that
// window managers honour over their focus-stealing rules.
constexpr uint32_t kNetWmStateRemove = 0;
constexpr uint32_t kSourcePager = 2;

enum AtomId {
    NetClientListStacking,
    NetClientList,
    NetWmName,
    Utf8String,
    WmState,
    NetWmState,
    NetWmStateHidden,
    NetActiveWindow,
    AtomCount
};
constexpr const char* kAtomNames[AtomCount] = {"_NET_CLIENT_LIST_STACKING",
                                               "_NET_CLIENT_LIST",
                                               "_NET_WM_NAME",
                                               "UTF8_STRING",
                                               "WM_STATE",
                                               "_NET_WM_STATE",
                                               "_NET_WM_STATE_HIDDEN",
                                               "_NET_ACTIVE_WINDOW"};

struct Atoms {
    xcb_atom_t id[AtomCount] = {};
    xcb_atom_t operator[](AtomId a) const { return id[a]; }
};

Atoms InternAtoms(xcb_connection_t* c) {
    xcb_intern_atom_cookie_t cookies[AtomCount];
    for (int i = 0; i < AtomCount; ++i)
        cookies[i] = xcb_intern_atom(c, 0, std::strlen(kAtomNames[i]), kAtomNames[i]);
    Atoms atoms;
    for (int i = 0; i < AtomCount; ++i) {
        Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookies[i], nullptr));
        atoms.id[i] = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    return atoms;
}

Reply<xcb_get_property_reply_t> GetProperty(xcb_connection_t* c, xcb_window_t w,
                                            xcb_atom_t property, xcb_atom_t type, uint32_t longs) {
    return Reply<xcb_get_property_reply_t>(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, longs), nullptr));
}

// A window-list property of the root; empty optional when it is not set.
std::optional<std::vector<xcb_window_t>> WindowList(xcb_connection_t* c, xcb_window_t root,
                                                    xcb_atom_t property) {
    auto r = GetProperty(c, root, property, XCB_ATOM_WINDOW, 1u << 16);
    if (!r || r->type != XCB_ATOM_WINDOW || r->format != 32)
        return std::nullopt;
    auto* data = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
    return std::vector<xcb_window_t>(data, data + xcb_get_property_value_length(r.get()) / 4);
}

// Top-level windows of one screen, bottom-most first as far as known.
// `managed` tells whether a window manager keeps the EWMH client list.
std::vector<xcb_window_t> TopLevels(xcb_connection_t* c, xcb_window_t root, const Atoms& atoms,
                                    bool* managed) {
    *managed = true;
    if (auto list = WindowList(c, root, atoms[NetClientListStacking]))
        return *list;
    if (auto list = WindowList(c, root, atoms[NetClientList]))
        return *list;

    *managed = false;
    std::vector<xcb_window_t> windows;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // Reparenting window managers keep clients one level down, inside frames.
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (int i = 0; i < count; ++i)
        cookies.push_back(xcb_query_tree(c, children[i]));
    for (int i = 0; i < count; ++i) {
        windows.push_back(children[i]);
        Reply<xcb_query_tree_reply_t> sub(xcb_query_tree_reply(c, cookies[i], nullptr));
        if (!sub)
            continue;
        const xcb_window_t* inner = xcb_query_tree_children(sub.get());
        windows.insert(windows.end(), inner, inner + xcb_query_tree_children_length(sub.get()));
    }
    return windows;
}

bool TitleIs(const xcb_get_property_reply_t* name, const QByteArray& title) {
    if (!name || name->type == XCB_ATOM_NONE)
        return false;
    const int length = xcb_get_property_value_length(name);
    return length == title.size() &&
           std::memcmp(xcb_get_property_value(name), title.constData(), length) == 0;
}

// The first of `windows` titled exactly `title`, or XCB_WINDOW_NONE.
xcb_window_t FindTitled(xcb_connection_t* c, const std::vector<xcb_window_t>& windows,
                        const Atoms& atoms, const QByteArray& title) {
    // One long more than the title needs, so a longer title never compares equal.
    const uint32_t longs = uint32_t(title.size() / 4 + 1);
    std::vector<xcb_get_property_cookie_t> netNames, wmNames;
    for (xcb_window_t w : windows) {
        netNames.push_back(
            xcb_get_property(c, 0, w, atoms[NetWmName], atoms[Utf8String], 0, longs));
        wmNames.push_back(
            xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, longs));
    }
    // Every reply is collected, even after a match, so none is left pending.
    xcb_window_t found = XCB_WINDOW_NONE;
    for (size_t i = 0; i < windows.size(); ++i) {
        Reply<xcb_get_property_reply_t> net(xcb_get_property_reply(c, netNames[i], nullptr));
        Reply<xcb_get_property_reply_t> wm(xcb_get_property_reply(c, wmNames[i], nullptr));
        // _NET_WM_NAME wins when set; WM_NAME is the legacy title.
        const bool hasNetName = net && net->type == atoms[Utf8String];
        if (found == XCB_WINDOW_NONE && TitleIs(hasNetName ? net.get() : wm.get(), title))
            found = windows[i];
    }
    return found;
}

// The top-most mapped window that is WM_TRANSIENT_FOR `owner`, else `owner`.
xcb_window_t LastActivePopup(xcb_connection_t* c, const std::vector<xcb_window_t>& windows,
                             xcb_window_t owner) {
    std::vector<xcb_get_property_cookie_t> transients;
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    for (xcb_window_t w : windows) {
        transients.push_back(
            xcb_get_property(c, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1));
        attributes.push_back(xcb_get_window_attributes(c, w));
    }
    xcb_window_t popup = owner;
    for (size_t i = 0; i < windows.size(); ++i) {
        Reply<xcb_get_property_reply_t> t(xcb_get_property_reply(c, transients[i], nullptr));
        Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, attributes[i], nullptr));
        const bool isTransient =
            t && t->type == XCB_ATOM_WINDOW && t->format == 32 &&
            xcb_get_property_value_length(t.get()) == 4 &&
            *static_cast<const xcb_window_t*>(xcb_get_property_value(t.get())) == owner;
        if (isTransient && a && a->map_state == XCB_MAP_STATE_VIEWABLE)
            popup = windows[i];
    }
    return popup;
}

bool IsIconic(xcb_connection_t* c, xcb_window_t w, const Atoms& atoms) {
    auto state = GetProperty(c, w, atoms[WmState], atoms[WmState], 1);
    if (state && state->format == 32 && xcb_get_property_value_length(state.get()) == 4 &&
        *static_cast<const uint32_t*>(xcb_get_property_value(state.get())) == kIconicState)
        return true;
    auto net = GetProperty(c, w, atoms[NetWmState], XCB_ATOM_ATOM, 64);
    if (!net || net->format != 32)
        return false;
    auto* list = static_cast<const xcb_atom_t*>(xcb_get_property_value(net.get()));
    const int count = xcb_get_property_value_length(net.get()) / 4;
    for (int i = 0; i < count; ++i)
        if (list[i] == atoms[NetWmStateHidden])
            return true;
    return false;
}

void SendToRoot(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, xcb_atom_t type,
                const uint32_t (&data)[5]) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = type;
    std::memcpy(event.data.data32, data, sizeof data);
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

void Activate(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, const Atoms& atoms,
              bool managed) {
    if (IsIconic(c, w, atoms)) {
        // Mapping an iconic window is the ICCCM way back to the normal state; a
        // window manager receives it as a map request.
        xcb_map_window(c, w);
        if (managed) {
            SendToRoot(c, root, w, atoms[NetWmState],
                       {kNetWmStateRemove, atoms[NetWmStateHidden], 0, kSourcePager, 0});
        } else {
            // Without a window manager nobody else updates WM_STATE.
            const uint32_t state[2] = {kNormalState, XCB_WINDOW_NONE};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atoms[WmState], atoms[WmState], 32, 2,
                                state);
        }
    }
    SendToRoot(c, root, w, atoms[NetActiveWindow], {kSourcePager, XCB_CURRENT_TIME, 0, 0, 0});

    // Direct raise and focus for sessions without a window manager.
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // Focusing a window that is not viewable yet (a window manager may still be
    // mapping it) fails with BadMatch; a checked request keeps that expected
    // error to ourselves instead of the toolkit's error log.
    std::free(xcb_request_check(
        c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME)));
    xcb_flush(c);
}

} // namespace

bool ActivateWindowTitled(const QByteArray& title) {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;

    const Atoms atoms = InternAtoms(c);
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(c)); screen.rem;
         xcb_screen_next(&screen)) {
        const xcb_window_t root = screen.data->root;
        bool managed = false;
        const std::vector<xcb_window_t> windows = TopLevels(c, root, atoms, &managed);
        const xcb_window_t owner = FindTitled(c, windows, atoms, title);
        if (owner == XCB_WINDOW_NONE)
            continue;
        Activate(c, root, LastActivePopup(c, windows, owner), atoms, managed);
        return true;
    }
    return false;
}

} // namespace quorvel

#else // !QUORVEL_HAVE_XCB

namespace quorvel {

bool ActivateWindowTitled(const QByteArray&) {
    return false;
}

} // namespace quorvel

#endif
