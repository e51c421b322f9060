/*
 * Turns the argument list into either launch options or a text to print with an exit code. One
 * option table feeds both the parser and the help page, so a new entry appears in both, while its
 * meaning is read separately by name. Parsing stops at the first problem, and options are handed
 * back only when every check has passed.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QDir>

namespace zul::app {

namespace {

// The first name of a one-letter pair is the short form; the parser and the help text take the
// same list.
struct OptionText {
  QStringList names;
  const char* value;  // null: a switch
  const char* help;
};

const OptionText Options[] = {
    {{"h", "help"}, nullptr, "Show this help and exit."},
    {{"version"}, nullptr, "Show the version and exit."},
    {{"headless"}, nullptr,
     "Run without the console window: listen at once, print the message view on standard "
     "output, stop on SIGINT or SIGTERM, re-read settings and prices on SIGHUP."},
    {{"config"}, "FILE", "The settings file (default: zul-server.ini in the data directory)."},
    {{"data-dir"}, "DIR",
     "The folder for every file the server reads and writes (default: the current directory); "
     "created, for the server's user only, when missing."},
    {{"port"}, "N", "Listen on port N (1 to 65535) instead of the one in port.txt."},
    {{"listen"}, "ADDRESS", "Listen on this IP address only (default: every interface)."},
    {{"check-config"}, nullptr,
     "Read and check every setting and file, print what would be used and exit: 0 when all is "
     "well, 2 otherwise. Nothing is listened on or written."},
    {{"install-path"}, "DIR",
     "Where an upgrade is placed and started from when [Upgrade] InstallPath is empty "
     "(default: the program's own folder); made when missing."},
    {{"log-timestamps"}, nullptr,
     "Start each line on standard output with its ISO 8601 time (headless)."},
};

// Words of `text` in lines of at most 78 columns, each indented by `indent` blanks.
QString Wrapped(const QString& text, int indent) {
  // A line is written out before the word that would overflow it. With an indent of 6, 72 columns
  // remain for text; a longer word is not cut but gets a line of its own.
  QString out, line;
  for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
    if (!line.isEmpty() && indent + line.size() + 1 + word.size() > 78) {
      out += QString(indent, u' ') + line + u'\n';
      line.clear();
    }
    line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
  }
  if (!line.isEmpty()) out += QString(indent, u' ') + line + u'\n';
  return out;
}

QString HelpText() {
  QString text = QStringLiteral(
      "Usage: zul-server [options]\n"
      "       zul-server ctl [--data-dir DIR] [--json] COMMAND [ARGS] (see zul-server ctl --help)\n"
      "The server of the ZUL conferencing and chat network.\n\nOptions:\n");
  for (const OptionText& o : Options) {
    QString names;
    for (const QString& n : o.names) {
      if (!names.isEmpty()) names += QStringLiteral(", ");
      // The length of the name picks the dashes, so "h" and "help" are shown as "-h, --help".
      names += (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
    }
    if (o.value) names += u' ' + QString::fromLatin1(o.value);
    text += QStringLiteral("  ") + names + u'\n' + Wrapped(QString::fromLatin1(o.help), 6);
  }
  text += u'\n' + Wrapped(QStringLiteral(
      "Exit status: 0 stopped by a signal or all checked, 2 a bad option or setting, "
      "3 the port cannot be listened on, 4 the data directory or the account store cannot be "
      "used. See zul-server(1)."), 0);
  return text;
}

// Options stays unset and ToStdout false, which tells the caller to exit and print to standard
// error.
CommandLine Failure(const QString& message) {
  CommandLine c;
  c.Exit = ExitUsage;
  c.Text = QStringLiteral("zul-server: ") + message + QStringLiteral(" (see --help)\n");
  return c;
}

}  // namespace

// Brackets around an IPv6 address keep its own colons apart from the one before the port. The
// wildcard is tested first so that it shows as "*" rather than as an address.
QString ListenText(const QHostAddress& address, quint16 port) {
  QString host;
  if (address == QHostAddress(QHostAddress::Any)) host = QStringLiteral("*");
  else if (address.protocol() == QAbstractSocket::IPv6Protocol) host = u'[' + address.toString() + u']';
  else host = address.toString();
  return host + u':' + QString::number(port);
}

CommandLine ParseCommandLine(const QStringList& args, const QString& currentDir) {
  QCommandLineParser parser;
  // With this mode "-port 80" means "--port 80"; by default Qt would read the word as a cluster of
  // one-letter options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  for (const OptionText& o : Options)
    parser.addOption(o.value ? QCommandLineOption(o.names, QString::fromLatin1(o.help),
                                                  QString::fromLatin1(o.value))
                             : QCommandLineOption(o.names, QString::fromLatin1(o.help)));
  // parse() only reports failure, whereas process() would print and end the program itself,
  // leaving the caller no exit code to choose.
  if (!parser.parse(args)) {
    // The parser words its first complaint only; an unknown option names itself.
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
      return Failure(QStringLiteral("unknown option '%1%2'")
                         .arg(unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                              unknown.first()));
    // Qt's sentence is fitted between the program name and the "(see --help)" hint: the final full
    // stop goes and the first letter becomes small.
    QString text = parser.errorText().trimmed();
    if (text.endsWith(u'.')) text.chop(1);
    if (!text.isEmpty()) text[0] = text[0].toLower();
    return Failure(text);
  }
  if (!parser.positionalArguments().isEmpty())
    return Failure(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

  CommandLine c;
  // Help, then version, is answered before any value is checked, so "--help --port 0" still prints
  // the help. An unknown option or a stray argument has already failed above.
  if (parser.isSet(QStringLiteral("help"))) {
    c.Text = HelpText();
    c.ToStdout = true;
    return c;
  }
  if (parser.isSet(QStringLiteral("version"))) {
    c.Text = QStringLiteral("zul-server ") + QString::fromLatin1(ZUL_VERSION) + u'\n';
    c.ToStdout = true;
    return c;
  }

  LaunchOptions o;
  o.Headless = parser.isSet(QStringLiteral("headless"));
  o.CheckConfig = parser.isSet(QStringLiteral("check-config"));
  o.LogTimestamps = parser.isSet(QStringLiteral("log-timestamps"));
  const QDir here(currentDir);
  // Nothing means the option was not given; an empty string means it was given with an empty
  // value, which the folder and file options refuse.
  const auto single = [&](const char* name) -> std::optional<QString> {
    const QStringList values = parser.values(QString::fromLatin1(name));
    if (values.isEmpty()) return std::nullopt;
    return values.last();  // the last one given wins, as with most programs
  };
  // The data directory is settled first because the default settings file is placed inside it.
  o.DataDir = here.absolutePath();
  if (const auto v = single("data-dir")) {
    if (v->isEmpty()) return Failure(QStringLiteral("--data-dir: empty folder name"));
    o.DataDir = QDir::cleanPath(here.absoluteFilePath(*v));
  }
  o.ConfigFile = QDir(o.DataDir).filePath(QStringLiteral("zul-server.ini"));
  if (const auto v = single("config")) {
    if (v->isEmpty()) return Failure(QStringLiteral("--config: empty file name"));
    // A relative --config is taken from the current directory, not from --data-dir: started in /a
    // with "--data-dir b --config c.ini", the file is /a/c.ini, while the default would be
    // /a/b/zul-server.ini.
    o.ConfigFile = QDir::cleanPath(here.absoluteFilePath(*v));
    o.ConfigGiven = true;
  }
  if (const auto v = single("port")) {
    bool ok = false;
    const uint port = v->toUInt(&ok, 10);
    // The range is checked on the wide value, since narrowing first would turn 65537 into port 1.
    // Text that is not a plain decimal number, "0x50" or an empty value included, clears ok.
    if (!ok || port < 1 || port > 65535)
      return Failure(QStringLiteral("--port: '%1' is not a port number from 1 to 65535").arg(*v));
    o.Port = static_cast<quint16>(port);
  }
  if (const auto v = single("listen")) {
    QHostAddress address;
    // setAddress takes literal addresses only and looks up no names, so "localhost" is refused.
    if (!address.setAddress(*v))
      return Failure(QStringLiteral("--listen: '%1' is not an IP address").arg(*v));
    o.Listen = address;
  }
  if (const auto v = single("install-path")) {
    if (v->isEmpty()) return Failure(QStringLiteral("--install-path: empty folder name"));
    o.InstallPath = QDir::cleanPath(here.absoluteFilePath(*v));
  }
  // Set last, so a caller that finds Options filled knows that no check failed.
  c.Options = o;
  return c;
}

}  // namespace zul::app
