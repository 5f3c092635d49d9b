// linkproxy --to PORT [--port P] [--data MODE] [--command MODE] [--after N] [--commands]
// A loopback proxy in front of the DVR at 127.0.0.1:PORT that stalls, garbles
// or spoils its links (link_proxy.h); MODE is pass, half, garble, silent,
// mute, loop, huge, second, nopictures or one of the --commands modes, and each link passes N whole
// packets first. Prints "listening on 127.0.0.1:PORT" and serves until
// SIGTERM or SIGINT. With --commands, lines on standard input change the
// rules of the links that open later: "data MODE [N [VALUE [COUNT]]]",
// "command MODE [N [VALUE [COUNT]]]", "backup MODE [N [VALUE [COUNT]]]" (a
// backup's own link from its request for backup mode on; VALUE and COUNT of the
// modes that take them: length, flip, shift, wrong, repeat, sound, trickle,
// marklength, rate, drip, close, reset; link_proxy.h);
// "apply" gives the links open now the rules set; "diverted" answers
// "ok diverted COUNT", the links whose rule took over so far; "passed" answers
// "ok passed SECONDS", how far a data link's stream passed unchanged moved on.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/standins/linkproxy/link_proxy.h"
#include "tests/standins/serve_until_signal.h"

using orva::linkproxy::LinkProxy;
using orva::linkproxy::Mode;
using orva::linkproxy::Rule;

namespace {

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "linkproxy: %s\nusage: linkproxy --to PORT [--port P] [--data MODE] [--command "
               "MODE] [--after N] "
               "[--commands]\n       MODE: pass, half, garble, silent, mute, loop, huge, second or nopictures\n",
               why.c_str());
  return 2;
}

bool ParseNumber(const std::string& text, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || *end || v > max) return false;
  *out = v;
  return true;
}

// A signed value, decimal or 0x hexadecimal.
bool ParseValue(const std::string& text, int64_t* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end || errno) return false;
  *out = v;
  return true;
}

std::string RunLine(LinkProxy& proxy, const std::string& line) {
  std::istringstream in(line);
  std::string verb, word, count, value, changes;
  in >> verb >> word >> count >> value >> changes;
  if (verb == "diverted") return "ok diverted " + std::to_string(proxy.Diverted()) + "\n";
  if (verb == "passed") return "ok passed " + std::to_string(proxy.PassedSeconds()) + "\n";
  if (verb == "apply") {
    proxy.ApplyRules();
    return "ok\n";
  }
  Rule rule;
  unsigned long after = 0;
  if ((verb != "data" && verb != "command" && verb != "backup") || !orva::linkproxy::ParseMode(word, &rule.mode) ||
      (!count.empty() && !ParseNumber(count, 0xFFFFFFFFul, &after)))
    return "error: " + line + "\n";
  rule.after = after;
  unsigned long n = 0;
  if (!value.empty() && !ParseValue(value, &rule.value)) return "error: " + line + "\n";
  if (!changes.empty()) {
    if (!ParseNumber(changes, 0xFFFFFFFFul, &n)) return "error: " + line + "\n";
    rule.count = n;
  }
  if (verb == "backup") proxy.SetBackupRule(rule);
  else proxy.SetRule(verb == "data", rule);
  return "ok\n";
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long target = 0, port = 0, after = 0;
  Rule data, command;
  bool commands = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--commands") {
      commands = true;
      continue;
    }
    if (i + 1 >= argc) return Usage("missing value for " + opt);
    const std::string v = argv[++i];
    if (opt == "--to") {
      if (!ParseNumber(v, 65535, &target) || target == 0) return Usage("bad --to");
    } else if (opt == "--port") {
      if (!ParseNumber(v, 65535, &port)) return Usage("bad --port");
    } else if (opt == "--after") {
      if (!ParseNumber(v, 0xFFFFFFFFul, &after)) return Usage("bad --after");
    } else if (opt == "--data" || opt == "--command") {
      if (!orva::linkproxy::ParseMode(v, opt == "--data" ? &data.mode : &command.mode))
        return Usage("bad " + opt);
    } else {
      return Usage("unknown option " + opt);
    }
  }
  if (target == 0) return Usage("--to is required");
  data.after = command.after = after;

  const sigset_t set = orva::standins::BlockCloseSignals();
  LinkProxy proxy(static_cast<uint16_t>(target));
  proxy.SetRule(true, data);
  proxy.SetRule(false, command);
  std::string why;
  if (!proxy.Start(&why, static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "linkproxy: %s\n", why.c_str());
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", proxy.Port());
  std::fflush(stdout);
  orva::standins::ServeUntilSignal(
      set, commands, [&proxy](const std::string& line) { return RunLine(proxy, line); },
      [&proxy] { proxy.Stop(); });
}
