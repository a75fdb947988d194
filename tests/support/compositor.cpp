// Clients of a private compositor, and the choice among the wlroots ones.
#include "tests/support/compositor.h"

#include <filesystem>
#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

#include "tests/support/phoc.h"
#include "tests/support/sway.h"

namespace quillmar::testing {

namespace {

// Takes copies, so the stored prefix stays unchanged; an empty `head` gives back `tail` alone,
// which is how commands run as the test's own user.
std::vector<std::string> joined(const std::vector<std::string> &head, const std::vector<std::string> &tail) {
  std::vector<std::string> all = head;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

} // namespace

std::unique_ptr<Process> WaylandSession::spawn(const std::vector<std::string> &argv, bool pipeStdout) const {
  Process::Options p;
  p.setEnv = env_;
  p.unsetEnv = unset();
  p.pipeStdin = false;
  p.pipeStdout = pipeStdout;
  p.quietStderr = true;
  return std::make_unique<Process>(joined(runAs_, argv), p);
}

std::string WaylandSession::run(const std::vector<std::string> &argv, int *status) const {
  return runCommand(joined(runAs_, argv), env_, status);
}

StartGuard::~StartGuard() {
  // After a successful start the owner's destructor has the cleanup, so nothing is touched here.
  if (started_)
    return;
  // The reference reaches the owner's own pointer; ending the process first keeps it from using
  // the folder while that is being removed.
  compositor_.reset();
  // The error-code overload reports a failed removal here instead of throwing, which during
  // unwinding would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> asNobodyUnderRoot(const std::string &folder) {
  if (geteuid() != 0)
    return {};
  const passwd *nobody = getpwnam("nobody");
  if (nobody == nullptr)
    throw std::runtime_error("no user nobody");
  // The iterator below yields only what lies inside the folder, so the folder itself is given
  // first.
  bool given = chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
  // `lchown` changes a symbolic link itself, not its target. After one failure `&&` skips the
  // remaining calls, and the throw follows the loop.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
    given = given && lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
  if (!given)
    throw std::runtime_error("cannot give " + folder + " to nobody");
  return {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
          "--clear-groups"};
}

std::unique_ptr<WaylandCompositor> startWlroots(const std::string &which,
                                                const std::vector<WaylandCompositor::Output> &outputs) {
  if (which == "sway")
    return std::make_unique<Sway>(Sway::Options{.outputs = outputs, .config = {}});
  if (which == "phoc")
    return std::make_unique<Phoc>(outputs);
  throw std::invalid_argument("no such compositor: " + which);
}

} // namespace quillmar::testing
