#pragma once
// What a window shows when a request to the store thread failed.
#include <QString>
#include <exception>

namespace zul::console {

inline QString ErrorText(const std::exception_ptr& error) {
  if (!error) return QStringLiteral("Unknown error");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

}  // namespace zul::console
