#pragma once
// A small INI text file: [Section] headers, key=value lines, ';' or '#' comment lines.
// Section and key names compare without regard to letter case, as Windows profile files do.
// Values are taken literally (no list or escape syntax); surrounding blanks are dropped and
// one pair of surrounding double quotes is removed. Editing keeps every other line as it was,
// byte for byte: the file is read and written as bytes, and only the text of names and values
// is taken as UTF-8.
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace zul::settings {

class IniFile {
 public:
  enum class LoadResult { Loaded, Missing, Unreadable };

  // Reads path; Missing and Unreadable leave the file empty.
  LoadResult Load(const QString& path);
  void Parse(const QByteArray& text);

  bool HasSection(const QString& section) const;
  // First occurrence of key in the first matching section.
  std::optional<QString> Value(const QString& section, const QString& key) const;
  // Replaces the value in place, or adds the key at the end of its section, adding the
  // section at the end of the file when it is missing.
  void SetValue(const QString& section, const QString& key, const QString& value);
  void AddSection(const QString& section);

  QByteArray Text() const;
  // Writes beside the target and renames over it, so a reader sees the old or the new file.
  bool Save(const QString& path) const;

 private:
  struct Line {
    QByteArray raw;   // the bytes as read, kept for lines not edited
    bool cr = false;  // ended by CR LF
    QString section;  // header: its name; entry: the section it belongs to
    QString key;      // empty for headers, comments and blank lines
    QString value;
    bool header = false;
  };
  int FindSection(const QString& section) const;
  std::vector<Line> lines_;
  bool crlf_ = false;  // the file's line ends, for the lines added to it
};

}  // namespace zul::settings
