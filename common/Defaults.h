#pragma once
// Built-in defaults that settings files may override.
namespace zul {

constexpr int DefaultListenPort = 25002;
inline constexpr const char* DefaultServerCaption = "ZUL Free Server 2.0";

}  // namespace zul
