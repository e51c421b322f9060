#pragma once
// The application-wide guard: a failure that reaches the event loop from any handler is
// logged and dropped, never taking the process down.
#include <QString>
#include <exception>
#include <functional>

template <typename Base>
class GuardedApplication : public Base {
 public:
  using Base::Base;
  std::function<void(const QString&)> OnFailure;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return Base::notify(receiver, event);
    } catch (const std::exception& e) {
      Report(QString::fromLocal8Bit(e.what()));
    } catch (...) {
      Report(QStringLiteral("unknown failure"));
    }
    return false;
  }

 private:
  void Report(const QString& what) {
    if (!OnFailure) return;
    try {
      OnFailure(QStringLiteral("Dropped failure : ") + what);
    } catch (...) {
      // The log itself failed: there is nowhere left to report it.
    }
  }
};
