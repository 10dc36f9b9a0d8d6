#pragma once

// An upload manager over a fresh upload folder and database, with one
// registered guest. A derived fixture may name the upload folder otherwise
// in its constructor.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "platform/os/os.hpp"
#include "upload/manager.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::upload {

class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.UploadDir = platform::os::PathToUtf8(dir_.path() / platform::os::PathFromUtf8(upload_folder_));
    cfg_.OrphanCleanupDays = 7;
    cfg_.MaxConcurrentUploadsPerGuest = 5;
    auto database = db::Database::Open(dir_.path() / "q.db");
    ASSERT_TRUE(database.ok()) << database.error().message;
    db_ = *database;
    guests_ = guest::NewService(db_, cfg_.GuestsDir());
    auto m = Manager::NewManager(cfg_, db_, guests_, pool_, ioc_.get_executor());
    ASSERT_TRUE(m.ok()) << m.error().message;
    manager_ = *m;
    auto g = guests_->Register("Survivor");
    ASSERT_TRUE(g.ok());
    guest_ = *g;
  }

  std::string upload_folder_ = "uploads";
  testing::TempDir dir_;
  config::Config cfg_;
  boost::asio::io_context ioc_;
  platform::blocking::Pool pool_{2};
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<guest::Service> guests_;
  std::shared_ptr<Manager> manager_;
  guest::Guest guest_;
};

}  // namespace quenara::upload
