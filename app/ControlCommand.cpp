/*
 * Turns a command line into one JSON object, sends it as a single line over the Unix socket in the
 * data directory and prints what comes back. RunControlCommand takes the steps in order: options,
 * request, connection, sending, answers; the first three can end the run by returning an exit
 * status. Standard input is read while the request is built, so before the connection is made.
 * Command names are not checked against a list here: apart from those that need local input,
 * absolute file names or a followed stream, the words go to the server as typed.
 */
#include "app/ControlCommand.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include "server/ControlServer.h"

namespace zul::app {

namespace {

const char* const Help =
    "Usage: zul-server ctl [--data-dir DIR] [--json] COMMAND [ARGS]\n"
    "Asks the server running on DIR (default: the current directory) through DIR/control.sock.\n\n"
    "Commands:\n"
    "  status | rooms | users | kick ID | message [--everywhere] TEXT|-\n"
    "  log [--follow] [--lines N] | traffic [--lines N]\n"
    "  accounts list [PATTERN] | show ID | add ID [NICK] | set ID coins|nickname VALUE\n"
    "           | set ID password | delete ID | backup FILE | restore FILE\n"
    "  prices [show] | prices set ACHAT ACONF VCHAT VCONF\n"
    "  tickets list [--used] | generate COUNT COINS [COMPANY] | pending | approve | discard\n"
    "  orders list | export | confirm SERIAL\n"
    "  resellers list | add KEY | delete KEY\n"
    "  reload | stop\n\n"
    "A password (accounts add, accounts set ID password, resellers add) is read from standard\n"
    "input; message - reads the message there; message --everywhere sends it to every instance\n"
    "of a cluster. Exit status: 0 done, 1 refused or failed (the reason on standard error),\n"
    "2 a usage error, 3 no server runs on DIR. See zul-server(1).\n";

int Usage(const QString& text) {
  std::fprintf(stderr, "zul-server ctl: %s (see zul-server ctl --help)\n", text.toLocal8Bit().constData());
  return CtlUsage;
}

// One line of standard input, without its line end; asked for without echo at a terminal.
std::optional<QString> ReadPassword() {
  // Prompt and echo changes are for a terminal; piped input is read without them. The prompt goes
  // to standard error, which leaves standard output to the answer.
  const bool terminal = ::isatty(STDIN_FILENO);
  termios saved{};
  if (terminal) {
    std::fputs("Password: ", stderr);
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputs("\n", stderr);
  }
  // getline fails when the stream ends before giving a single character. An empty line succeeds
  // and comes back as an empty string, which is not the same as nullopt.
  if (!got) return std::nullopt;
  // getline removes the LF; with CRLF line ends a CR is left over and would become part of the
  // password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return QString::fromLocal8Bit(line);
}

// All of standard input as the memo: line ends as LF, one final line end dropped.
QString ReadMessage() {
  std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  QString text = QString::fromLocal8Bit(all);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (text.endsWith(u'\n')) text.chop(1);
  return text;
}

QString Cell(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isBool()) return v.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
  if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
  if (v.isNull()) return QStringLiteral("-");
  // An array or object is wrapped in an outer array to make a document, and the outer brackets are
  // cut off again: {"a":1} is written as [{"a":1}] and shown as {"a":1}.
  return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

void Print(const QString& text) { std::fputs((text + u'\n').toLocal8Bit().constData(), stdout); }

// An answer for a person: a table, lines, or the fields one a line.
void PrintAnswer(const QJsonObject& o) {
  if (o.contains(QStringLiteral("columns"))) {
    const QJsonArray columns = o.value(QStringLiteral("columns")).toArray();
    const QJsonArray rows = o.value(QStringLiteral("rows")).toArray();
    std::vector<qsizetype> width(static_cast<size_t>(columns.size()));
    std::vector<QStringList> cells;
    QStringList head;
    for (qsizetype c = 0; c < columns.size(); ++c) {
      head << columns[c].toString().toUpper();
      width[size_t(c)] = head.last().size();
    }
    for (const QJsonValue& row : rows) {
      QStringList line;
      const QJsonArray values = row.toArray();
      for (qsizetype c = 0; c < columns.size(); ++c) {
        line << Cell(values.at(c));
        width[size_t(c)] = std::max(width[size_t(c)], line.last().size());
      }
      cells.push_back(line);
    }
    // Columns before the last are padded to their width plus two blanks; the last is left as it
    // is, so no padding trails the line. With heading ID and the cell alice the width is 5 and the
    // column takes 7 characters.
    const auto printRow = [&](const QStringList& line) {
      QString text;
      for (qsizetype c = 0; c < line.size(); ++c)
        text += c + 1 < line.size() ? line[c].leftJustified(width[size_t(c)] + 2) : line[c];
      Print(text);
    };
    printRow(head);
    for (const QStringList& line : cells) printRow(line);
  }
  for (const QJsonValue& line : o.value(QStringLiteral("lines")).toArray()) Print(line.toString());
  if (o.contains(QStringLiteral("line"))) Print(o.value(QStringLiteral("line")).toString());
  for (const char* nested : {"status", "account"}) {
    const QJsonObject fields = o.value(QLatin1String(nested)).toObject();
    for (auto it = fields.begin(); it != fields.end(); ++it) Print(it.key() + QStringLiteral(": ") + Cell(it.value()));
  }
  for (auto it = o.begin(); it != o.end(); ++it) {
    // Keys handled above are left out, and ok too, since the exit status carries it. Other fields
    // are printed, so a new one from the server shows up without a change here.
    static const QStringList shown = {"ok", "columns", "rows", "lines", "line", "status", "account"};
    if (!shown.contains(it.key())) Print(it.key() + QStringLiteral(": ") + Cell(it.value()));
  }
}

// Reads one line; false at the end of the stream or after `timeoutMs` (-1: none).
bool ReadLine(int fd, std::string& buffer, std::string& line, int timeoutMs) {
  for (;;) {
    // The buffer is looked at before the socket, because one read can bring several lines; the
    // bytes after the line end stay in it for the next call. The caller must therefore pass the
    // same buffer for the whole connection.
    const size_t end = buffer.find('\n');
    if (end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    // The time limit is for each wait, not for the whole line: it starts anew when more bytes
    // arrive or a signal interrupts.
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, size_t(n));
  }
}

struct CtlOptions {
  QString DataDir = QDir::currentPath();
  bool Json = false;
  qsizetype Command = 2;  // where the command is in the arguments
};

// The options before the command; an exit status when they end the run.
std::optional<int> ReadOptions(const QStringList& all, CtlOptions& o) {
  qsizetype& at = o.Command;
  // Stops with at on the command; what follows is left alone, so --json after the command is an
  // argument for the server. For zul-server ctl --data-dir /srv log --follow, at goes from 2 over
  // /srv at 3 and stops at 4, on log.
  for (; at < all.size(); ++at) {
    const QString& a = all[at];
    if (a == QLatin1String("--json")) o.Json = true;
    else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
      std::fputs(Help, stdout);
      return CtlOk;
    } else if (a == QLatin1String("--data-dir") || a.startsWith(QLatin1String("--data-dir="))) {
      // The value is either what follows the first = sign, later ones included, or the next
      // argument, which ++at uses up so that it is not taken for the command.
      const QString value = a.contains(u'=') ? a.section(u'=', 1) : (at + 1 < all.size() ? all[++at] : QString());
      if (value.isEmpty()) return Usage(QStringLiteral("--data-dir: empty folder name"));
      o.DataDir = QDir::cleanPath(QDir::current().absoluteFilePath(value));
    } else if (a.startsWith(u'-') && a != QLatin1String("-")) {
      return Usage(QStringLiteral("unknown option '%1'").arg(a));
    } else {
      break;
    }
  }
  if (at >= all.size()) return Usage(QStringLiteral("no command"));
  return std::nullopt;
}

// The request for `command`, with what it reads from standard input; an exit status when
// there is nothing to send.
std::optional<int> MakeRequest(const QString& command, QStringList args, QJsonObject& request) {
  request.insert(QStringLiteral("command"), command);
  const QString sub = args.value(0);
  // For accounts set the count matters: the three words set ID password ask for one, while a
  // fourth word means no prompt and the words are sent as they are.
  const bool password = (command == QLatin1String("accounts") &&
                         (sub == QLatin1String("add") ||
                          (sub == QLatin1String("set") && args.value(2) == QLatin1String("password") && args.size() == 3))) ||
                        (command == QLatin1String("resellers") && sub == QLatin1String("add"));
  if (password) {
    const std::optional<QString> typed = ReadPassword();
    if (!typed) return Usage(QStringLiteral("no password on standard input"));
    // The password travels in a field of its own and not among args.
    request.insert(QStringLiteral("input"), *typed);
  }
  // A - is replaced by standard input when it is the whole message or follows --everywhere;
  // elsewhere it is sent literally.
  if (command == QLatin1String("message") && !args.isEmpty() && args.size() <= 2 && args.back() == QLatin1String("-") &&
      (args.size() == 1 || args[0] == QLatin1String("--everywhere")))
    args.back() = ReadMessage();
  // Files are named from where ctl runs; the server's working directory is the data directory.
  if (command == QLatin1String("accounts") && (sub == QLatin1String("backup") || sub == QLatin1String("restore")) &&
      args.size() == 2)
    args[1] = QDir::current().absoluteFilePath(args[1]);
  request.insert(QStringLiteral("args"), QJsonArray::fromStringList(args));
  return std::nullopt;
}

// `fd` connected to the server on `dataDir`; else the exit status.
std::optional<int> Connect(const QString& dataDir, int& fd) {
  const QString path = QDir(dataDir).filePath(QString::fromLatin1(server::ControlServer::FileName));
  const QByteArray file = path.toLocal8Bit();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path must be shorter than sun_path so that a zero byte from a{} still ends it: with an
  // array of 108 bytes, 107 is the longest path accepted. The check also bounds the memcpy below.
  if (size_t(file.size()) >= sizeof a.sun_path) return Usage(QStringLiteral("the data directory's path is too long"));
  std::memcpy(a.sun_path, file.constData(), size_t(file.size()));
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // Saved first, since close may change errno before the reason is printed.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    std::fprintf(stderr, "zul-server ctl: no server runs on %s (%s)\n", dataDir.toLocal8Bit().constData(),
                 std::strerror(error));
    return CtlNoServer;
  }
  return std::nullopt;
}

void Send(int fd, const QJsonObject& request) {
  const std::string line = QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString() + "\n";
  for (size_t sent = 0; sent < line.size();) {
    // send may take just part of the line, so the loop goes on from sent. MSG_NOSIGNAL turns a
    // closed peer into an error return; SIGPIPE would otherwise end ctl before it could print the
    // answer.
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // what the server said before it closed is still there to read
    sent += size_t(n);
  }
  ::shutdown(fd, SHUT_WR);
}

// The answer (and, following, every line after it) printed; the exit status it gives.
int PrintAnswers(int fd, bool json, bool follow) {
  std::string buffer, answer;
  // Stays CtlFailed when nothing arrives. The first answer alone sets it, so the lines that follow
  // do not change the status.
  int exit = CtlFailed;
  bool first = true;
  // The first answer gets 30 seconds; after it a followed log may be silent for any length of
  // time, hence no limit.
  while (ReadLine(fd, buffer, answer, first || !follow ? 30000 : -1)) {
    if (json) {
      std::fputs((answer + "\n").c_str(), stdout);
      // Flushed after each line, because standard output to a pipe is buffered in blocks and a
      // followed log would show up late.
      std::fflush(stdout);
    }
    // A line that is not a JSON object gives an empty one, in which ok is false, so as a first
    // answer it ends in CtlFailed.
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object();
    if (first) {
      first = false;
      if (o.value(QStringLiteral("ok")).toBool()) {
        exit = CtlOk;
      } else {
        std::fprintf(stderr, "zul-server ctl: %s\n", o.value(QStringLiteral("error")).toString().toLocal8Bit().constData());
        exit = o.value(QStringLiteral("usage")).toBool() ? CtlUsage : CtlFailed;
      }
    }
    if (!json && (exit == CtlOk)) {
      PrintAnswer(o);
      std::fflush(stdout);
    }
    if (!follow) break;
  }
  if (first) std::fprintf(stderr, "zul-server ctl: no answer from the server\n");
  return exit;
}

}  // namespace

int RunControlCommand(const QStringList& all) {
  CtlOptions o;
  if (const std::optional<int> exit = ReadOptions(all, o)) return *exit;
  const QString command = all[o.Command];
  const QStringList args = all.mid(o.Command + 1);
  QJsonObject request;
  if (const std::optional<int> exit = MakeRequest(command, args, request)) return *exit;
  int fd = -1;
  if (const std::optional<int> exit = Connect(o.DataDir, fd)) return *exit;
  Send(fd, request);
  const bool follow = command == QLatin1String("log") && args.contains(QStringLiteral("--follow"));
  const int exit = PrintAnswers(fd, o.Json, follow);
  ::close(fd);
  return exit;
}

}  // namespace zul::app
