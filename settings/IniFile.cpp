#include "settings/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace zul::settings {

namespace {

QString Unquote(QString v) {
  v = v.trimmed();
  if (v.size() >= 2 && v.startsWith(u'"') && v.endsWith(u'"')) v = v.mid(1, v.size() - 2);
  return v;
}

// Where the remark starts: the first ';' or '#' outside double quotes; -1 for none. Read on
// the bytes: no byte of a UTF-8 sequence is ASCII, and the line may not be UTF-8 at all.
qsizetype RemarkStart(const QByteArray& raw) {
  bool quoted = false;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') quoted = !quoted;
    else if (!quoted && (c == ';' || c == '#')) return i;
  }
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A value that would read back differently unquoted is written in quotes.
QString Written(const QString& value) {
  const bool needsQuotes = value.contains(u';') || value.contains(u'#') ||
                           value != value.trimmed() ||
                           (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'));
  return needsQuotes ? u'"' + value + u'"' : value;
}

}  // namespace

bool IniFile::SameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

IniFile::LoadResult IniFile::Load(const QString& path) {
  lines_.clear();
  QFile f(path);
  if (!f.exists()) return LoadResult::Missing;
  if (!f.open(QIODevice::ReadOnly)) return LoadResult::Unreadable;
  Parse(f.readAll());
  return LoadResult::Loaded;
}

void IniFile::Parse(const QByteArray& text) {
  lines_.clear();
  QString section;
  const QList<QByteArray> rows = text.split('\n');
  crlf_ = !rows.isEmpty() && rows[0].endsWith('\r');
  for (qsizetype i = 0; i < rows.size(); ++i) {
    QByteArray raw = rows[i];
    const bool cr = raw.endsWith('\r');
    if (cr) raw.chop(1);
    // A final newline does not make an extra empty line.
    if (i == rows.size() - 1 && raw.isEmpty()) break;
    Line line;
    line.raw = raw;
    // A last line without its end gets the file's own when written.
    line.cr = cr || (i == rows.size() - 1 && crlf_);
    line.number = static_cast<int>(i + 1);
    const qsizetype remark = RemarkStart(raw);
    const QString t = QString::fromUtf8(remark < 0 ? raw : raw.left(remark)).trimmed();
    if (t.startsWith(u'[') && t.endsWith(u']')) {
      section = t.mid(1, t.size() - 2).trimmed();
      line.header = true;
      line.section = section;
    } else if (!t.isEmpty()) {
      const qsizetype eq = t.indexOf(u'=');
      if (eq > 0) {
        line.section = section;
        line.key = t.left(eq).trimmed();
        line.value = Unquote(t.mid(eq + 1));
        if (remark >= 0) {
          // The blanks before the remark belong to it, so an edit keeps the layout.
          qsizetype from = remark;
          while (from > 0 && IsBlank(raw[from - 1])) --from;
          line.remark = raw.mid(from);
        }
      } else {
        line.section = section;
        line.other = true;
      }
    }
    lines_.push_back(std::move(line));
  }
}

int IniFile::FindSection(const QString& section) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].header && SameName(lines_[i].section, section)) return static_cast<int>(i);
  return -1;
}

bool IniFile::HasSection(const QString& section) const { return FindSection(section) >= 0; }

const IniFile::Line* IniFile::Find(const QString& section, const QString& key) const {
  // A section given twice reads as one.
  for (const Line& l : lines_)
    if (!l.key.isEmpty() && SameName(l.section, section) && SameName(l.key, key)) return &l;
  return nullptr;
}

std::optional<QString> IniFile::Value(const QString& section, const QString& key) const {
  if (const Line* l = Find(section, key)) return l->value;
  return std::nullopt;
}

int IniFile::LineOf(const QString& section, const QString& key) const {
  const Line* l = Find(section, key);
  return l ? l->number : 0;
}

std::vector<IniFile::Entry> IniFile::Entries() const {
  std::vector<Entry> out;
  for (const Line& l : lines_) {
    Entry e;
    e.line = l.number;
    e.section = l.section;
    if (l.header) e.kind = Entry::Kind::Header;
    else if (!l.key.isEmpty()) e.kind = Entry::Kind::Setting;
    else if (l.other) e.kind = Entry::Kind::Other;
    else continue;
    e.key = l.key;
    e.value = l.value;
    const qsizetype remark = RemarkStart(l.raw);
    e.text = QString::fromUtf8(remark < 0 ? l.raw : l.raw.left(remark)).trimmed();
    out.push_back(std::move(e));
  }
  return out;
}

void IniFile::AddSection(const QString& section) {
  if (HasSection(section)) return;
  if (!lines_.empty() && !lines_.back().raw.trimmed().isEmpty()) {
    Line blank;
    blank.cr = crlf_;
    lines_.push_back(blank);
  }
  Line h;
  h.cr = crlf_;
  h.raw = (u'[' + section + u']').toUtf8();
  h.section = section;
  h.header = true;
  lines_.push_back(std::move(h));
}

void IniFile::SetValue(const QString& section, const QString& key, const QString& value) {
  AddSection(section);
  const size_t start = static_cast<size_t>(FindSection(section));
  size_t end = start + 1;
  for (; end < lines_.size() && !lines_[end].header; ++end) {
    Line& l = lines_[end];
    if (!l.key.isEmpty() && SameName(l.key, key)) {
      l.value = value;
      l.raw = (l.key + u'=' + Written(value)).toUtf8() + l.remark;
      return;
    }
  }
  // After the section's last entry, before any blank lines that separate it from the next.
  size_t at = end;
  while (at > start + 1 && lines_[at - 1].key.isEmpty() && lines_[at - 1].raw.trimmed().isEmpty())
    --at;
  Line l;
  l.cr = crlf_;
  l.section = lines_[start].section;
  l.key = key;
  l.value = value;
  l.raw = (key + u'=' + Written(value)).toUtf8();
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
}

QByteArray IniFile::Text() const {
  QByteArray out;
  for (const Line& l : lines_) {
    out += l.raw;
    out += l.cr ? "\r\n" : "\n";
  }
  return out;
}

bool IniFile::Save(const QString& path) const {
  const bool existed = QFileInfo::exists(path);
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  // QSaveFile keeps an existing file's permissions; a new one is the owner's alone.
  if (!existed) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QByteArray text = Text();
  if (f.write(text) != text.size()) {
    f.cancelWriting();
    return false;
  }
  return f.commit();  // flushes to disk, then renames over the old file
}

}  // namespace zul::settings
