// The main thread runs on the daemon's dispatcher, installed before the application exists
// as the daemon installs it.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "net/EpollDispatcher.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication::setEventDispatcher(new zul::net::EpollDispatcher);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
