// One get_tree request over sway's IPC socket, and the views in its reply.
#include "main/platform/wayland/sway_ipc.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace quillmar::platform::wayland {

namespace {

// Asks sway for its window tree over a fresh Unix socket and flattens the JSON reply into a list
// of views. swayViews sends the request and hands the body to viewsOfTree, which walks it with
// collect and then brings focused views forward. One deadline, set before connecting, covers
// connecting, sending and reading, so a silent peer costs about two seconds in all. A failed
// exchange gives nothing, while a tree without shown views gives an empty list.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kGetTree = 4;
constexpr auto kWait = std::chrono::seconds(2);
// 14 bytes: six magic characters without a terminator, then two 32-bit words, the body's length
// and the message type.
constexpr std::size_t kHeader = sizeof kMagic + 8;
// 64 MiB, checked before the body is allocated, since the length word alone could ask for almost 4
// GiB.
constexpr std::uint32_t kMaxReply = 64U << 20;

// Owns the descriptor, so that each early return in request closes it; a copy would close it
// twice.
class Socket {
public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0)
      close(fd_);
  }
  Socket(const Socket &) = delete;
  Socket &operator=(const Socket &) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
};

// The time left is worked out anew on each pass, so an interrupted poll does not restart the wait.
// True also when the socket has an error or hung up: the caller's next call on it finds that out.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0)
      return false;
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready > 0)
      return true;
    if (ready < 0 && errno != EINTR)
      return false;
  }
}

bool sendAll(int fd, const char *data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    if (!waitFor(fd, POLLOUT, deadline))
      return false;
    // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE, which ends the process by
    // default. A send may take only part of the data; the loop goes on with the rest.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readAll(int fd, char *data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    if (!waitFor(fd, POLLIN, deadline))
      return false;
    const ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    // 0 means the peer closed before `size` bytes came: a cut-off reply counts as a failure.
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> request(std::uint32_t type, const std::string &payload) {
  const char *path = std::getenv("SWAYSOCK");
  sockaddr_un address{};
  // `>=` keeps a byte for the terminator: a 108-byte sun_path takes at most 107 characters, so the
  // strcpy below fits.
  if (path == nullptr || *path == '\0' || std::strlen(path) >= sizeof address.sun_path)
    return std::nullopt;
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd() < 0)
    return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  if (connect(socket.fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    // The socket does not block, so connecting may still be under way. Writable then means only
    // that the attempt ended; SO_ERROR tells how.
    if (errno != EINPROGRESS || !waitFor(socket.fd(), POLLOUT, deadline))
      return std::nullopt;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      return std::nullopt;
  }
  std::string message(kMagic, sizeof kMagic);
  // Length first, then type, in the machine's own byte order, as the protocol has them. The length
  // leaves out the header: an empty payload sends 0.
  const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
  message.append(reinterpret_cast<const char *>(header), sizeof header);
  message += payload;
  if (!sendAll(socket.fd(), message.data(), message.size(), deadline))
    return std::nullopt;
  char head[kHeader];
  if (!readAll(socket.fd(), head, sizeof head, deadline) || std::memcmp(head, kMagic, sizeof kMagic) != 0)
    return std::nullopt;
  std::uint32_t reply[2];
  std::memcpy(reply, head + sizeof kMagic, sizeof reply);
  if (reply[1] != type || reply[0] > kMaxReply)
    return std::nullopt;
  std::string body(reply[0], '\0');
  if (!readAll(socket.fd(), body.data(), body.size(), deadline))
    return std::nullopt;
  return body;
}

// A missing member or one that is not an integer, such as 10.5, reads as 0.
std::int32_t intOf(const nlohmann::json &rect, const char *key) {
  const auto v = rect.find(key);
  return v != rect.end() && v->is_number_integer() ? v->get<std::int32_t>() : 0;
}

// A string member, "" when it is absent or null (a view without a title).
std::string stringOf(const nlohmann::json &node, const char *key) {
  const auto v = node.find(key);
  return v != node.end() && v->is_string() ? v->get<std::string>() : std::string();
}

// Walks the tree depth first, handing down whether the branch is visible and which workspace its
// output shows. With current_workspace "2", the views under workspace "1" are dropped and those
// under "2" kept. Only a con or floating_con with a pid counts as a view.
void collect(const nlohmann::json &node, bool visible, std::vector<SwayView> &floating, std::vector<SwayView> &tiled,
             bool isFloating, const std::string &shownWorkspace = "") {
  if (!node.is_object())
    return;
  const std::string type = node.value("type", "");
  std::string shown = shownWorkspace;
  // An output shows one workspace; the others, and the scratchpad's, hide what is in them.
  if (type == "output") {
    const auto current = node.find("current_workspace");
    shown = current != node.end() && current->is_string() ? current->get<std::string>() : std::string();
  }
  // An empty `shown` matches no workspace, so one outside an output, or on an output that names
  // none, stays hidden.
  if (type == "workspace")
    visible = !shown.empty() && node.value("name", "") == shown;
  const auto pid = node.find("pid");
  if (pid != node.end() && pid->is_number_integer() && (type == "con" || type == "floating_con")) {
    if (visible && node.value("visible", true)) {
      const nlohmann::json rect = node.value("rect", nlohmann::json::object());
      SwayView view{pid->get<std::int64_t>(),
                    stringOf(node, "app_id"),
                    intOf(rect, "x"),
                    intOf(rect, "y"),
                    intOf(rect, "width"),
                    intOf(rect, "height"),
                    node.value("focused", false),
                    stringOf(node, "name")};
      (isFloating ? floating : tiled).push_back(std::move(view));
    }
    // A view ends the walk of its branch, also when it was hidden and not added.
    return;
  }
  if (const auto nodes = node.find("nodes"); nodes != node.end() && nodes->is_array())
    for (const nlohmann::json &child : *nodes)
      collect(child, visible, floating, tiled, isFloating, shown);
  if (const auto nodes = node.find("floating_nodes"); nodes != node.end() && nodes->is_array()) {
    // Listed bottom to top.
    std::vector<SwayView> layer;
    // `layer` stands in for both lists, so whatever lies under a floating node lands in it.
    // Appending it backwards puts the topmost first: A, B becomes B, A.
    for (const nlohmann::json &child : *nodes)
      collect(child, visible, layer, layer, true, shown);
    floating.insert(floating.end(), layer.rbegin(), layer.rend());
  }
}

} // namespace

std::optional<std::vector<SwayView>> viewsOfTree(const std::string &tree) {
  // With exceptions off, malformed text comes back as a discarded value instead of throwing.
  const nlohmann::json root = nlohmann::json::parse(tree, nullptr, false);
  if (root.is_discarded() || !root.is_object())
    return std::nullopt;
  std::vector<SwayView> floating, tiled;
  collect(root, true, floating, tiled, false);
  std::vector<SwayView> views = std::move(floating);
  views.insert(views.end(), tiled.begin(), tiled.end());
  // Stable, so the rest keep floating before tiled: F, T1, T2 with T2 focused becomes T2, F, T1.
  std::stable_partition(views.begin(), views.end(), [](const SwayView &v) { return v.focused; });
  return views;
}

std::optional<std::vector<SwayView>> swayViews() {
  const auto tree = request(kGetTree, "");
  if (!tree)
    return std::nullopt;
  return viewsOfTree(*tree);
}

} // namespace quillmar::platform::wayland
