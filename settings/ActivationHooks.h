#pragma once
// The window's activation handler slot and its caption. A component chains itself by taking
// the current handler and installing its own; the window calls Activate() when it is first
// shown and at every activation (headless: once, after start-up), which runs whatever
// handler is installed.
#include <QObject>
#include <QString>
#include <functional>

namespace zul::settings {

class ActivationHooks {
 public:
  using Handler = std::function<void(QObject* sender)>;

  explicit ActivationHooks(std::function<void(const QString&)> setCaption = {})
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

}  // namespace zul::settings
