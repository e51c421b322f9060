#pragma once
// A small INI text file: [Section] headers and key=value lines. ';' and '#' start a comment
// anywhere outside a double-quoted value, so a line may end in a remark. Section and key names
// compare without regard to letter case, as Windows profile files do. Values are taken
// literally (no list or escape syntax); surrounding blanks are dropped and one pair of
// surrounding double quotes is removed. Editing keeps every other line as it was, byte for
// byte, and an edited line keeps its remark: the file is read and written as bytes (its line
// ends too), and only the text of names and values is taken as UTF-8.
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace zul::settings {

class IniFile {
 public:
  enum class LoadResult { Loaded, Missing, Unreadable };

  // One line of the file as read, for checks that walk the whole file. Line numbers count
  // from 1.
  struct Entry {
    enum class Kind { Header, Setting, Other };  // Other: text that is neither
    Kind kind = Kind::Other;
    int line = 0;
    QString section;  // a header's own name; a setting's section (empty before any header)
    QString key;
    QString value;
    QString text;     // the line without its remark, trimmed
  };

  // Reads path; Missing and Unreadable leave the file empty.
  LoadResult Load(const QString& path);
  void Parse(const QByteArray& text);

  bool HasSection(const QString& section) const;
  // First occurrence of key in the matching sections (a section given twice reads as one).
  std::optional<QString> Value(const QString& section, const QString& key) const;
  // The line of that occurrence, 0 when absent.
  int LineOf(const QString& section, const QString& key) const;
  // Replaces the value in place, or adds the key at the end of its section, adding the
  // section at the end of the file when it is missing.
  void SetValue(const QString& section, const QString& key, const QString& value);
  void AddSection(const QString& section);

  // Every header, setting and unreadable line, in file order; blank and remark-only lines
  // are left out.
  std::vector<Entry> Entries() const;

  QByteArray Text() const;
  // Writes beside the target and renames over it, so a reader sees the old or the new file.
  // A new file is readable by its owner only (it may hold prices or secrets).
  bool Save(const QString& path) const;

  static bool SameName(const QString& a, const QString& b);

 private:
  struct Line {
    QByteArray raw;   // the bytes as read, kept for lines not edited
    bool cr = false;  // ended by CR LF
    QString section;  // header: its name; entry: the section it belongs to
    QString key;      // empty for headers, comments, blank and unreadable lines
    QString value;
    QByteArray remark;  // a setting's trailing remark with the blanks before it
    int number = 0;   // 0 for lines added by editing
    bool header = false;
    bool other = false;  // neither blank, remark, header nor key=value
  };
  int FindSection(const QString& section) const;
  const Line* Find(const QString& section, const QString& key) const;
  std::vector<Line> lines_;
  bool crlf_ = false;  // the file's line ends, for the lines added to it
};

}  // namespace zul::settings
