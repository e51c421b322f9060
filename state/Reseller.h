#pragma once
// A reseller account, as resellers.txt holds it (server/Resellers).
#include <string>
#include <vector>

#include "common/Money.h"

namespace zul::state {

struct OnlineUser;

struct Reseller {
  std::string Key;
  std::string Password;
  uint8_t LoggedIn = 0;
  std::vector<OnlineUser*> Users;
  Money FirstFigure = 0;
  std::string TextFigure;
  Money SecondFigure = 0;
  bool Switch = false;
  std::string Settings;
};

}  // namespace zul::state
