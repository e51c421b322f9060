#pragma once
// The server type: operating mode, the two capacities and the title, read from
// zul-server.ini; and the owner's first-activation hook chain that runs the start-up work
// needing every window (choosing the account store, the upgrade check).
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace zul {

enum VC_TYPE : uint8_t {
  ZUL_SERVICE = 0,
  ZUL_PREMIUM_SERVICE = 1,
  ZUL_PACKAGE = 2,
  ZUL_IDC_PACKAGE = 3,
  VC_TYPE_Custom = 4,
};

// Stored only; nothing reads them.
enum VC_NATION : uint8_t { Korea, English, Japan, Cambodia, China };
enum VC_Vendors : uint8_t { Vendor0, Vendor1, Vendor2, Vendor3 };

// The owner window's activation handler slot and its caption. A component chains itself by
// taking the current handler and installing its own; the window calls Activate() at every
// activation (headless: once, after start-up), which runs whatever handler is installed.
class TActivationOwner {
 public:
  using Handler = std::function<void(QObject* sender)>;

  explicit TActivationOwner(std::function<void(const QString&)> setCaption = {})
      : setCaption_(std::move(setCaption)) {}

  const Handler& OnActivate() const { return onActivate_; }
  void SetOnActivate(Handler h) { onActivate_ = std::move(h); }

  // Runs the installed handler, if any.
  void Activate(QObject* sender = nullptr);

  void SetCaption(const QString& caption) {
    if (setCaption_) setCaption_(caption);
  }

 private:
  Handler onActivate_;
  std::function<void(const QString&)> setCaption_;
};

struct TServerCapacity {
  int RoomCount = 0;
  int UserCount = 0;
  QString Note;  // set when the configuration had to be capped; the caller logs it
};

class TVCServerType {
 public:
  // Chains the component's handler in front of owner's current one. Must not outlive owner,
  // and owner must not run the handler after this object is gone.
  explicit TVCServerType(TActivationOwner* owner);
  TVCServerType(const TVCServerType&) = delete;
  TVCServerType& operator=(const TVCServerType&) = delete;

  // The values the main window gives the component, overridden by zul-server.ini.
  VC_TYPE product_type = ZUL_PACKAGE;
  int32_t connections = 50;
  int32_t dbsize = 50;
  QString Caption = QStringLiteral("ZUL Free Server 2.0");
  VC_NATION nation = Korea;
  VC_Vendors vendors = Vendor0;
  int32_t RoomType = 0;
  std::function<void(QObject* sender)> OnLoadAspDatabase;

  // [Registry] File, as configured (relative paths are taken from the working directory).
  QString RegistryFile = QStringLiteral("registry.ini");
  // [Tickets] Directory; empty = the executable's folder.
  QString TicketsDirectory;

  // zul-server.ini in the working directory.
  static QString DefaultIniPath();
  // Reads [ServerType], [Registry] and [Tickets] from path; a missing file keeps every
  // default. Each malformed value keeps its default and gives one message, which is also
  // written to standard error. Returns the messages.
  QStringList LoadSettings(const QString& path);

  // Absolute paths of the price store and of the tickets folder.
  QString RegistryPath() const;
  QString TicketsPath() const;

  // Rooms and user records to create: in ZUL_PACKAGE connections div 2 and connections,
  // capped at the tables' 25 and 50; in every other mode 25 and 50.
  TServerCapacity Capacity() const;

  static QString TypeName(VC_TYPE t);

 private:
  void FirstActivation(QObject* sender);

  TActivationOwner* owner_;
  TActivationOwner::Handler kept_;
};

}  // namespace zul
