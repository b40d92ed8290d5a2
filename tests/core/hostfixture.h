// A headless program around the host: a virtual clock, a scripted native host,
// a throw-away installation folder and recording stand-ins for the subsystems
// above core.
#pragma once

#include "core/gamestate.h"
#include "core/services.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "platform/testhost.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// What the stand-in services saw, in order.
inline std::vector<std::string>& Trace() {
  static std::vector<std::string> trace;
  return trace;
}

// The window manager stand-in: the two flags the pump reads.
struct FakeWindowManager {
  // The window-service lambdas read movie and mouseBlocked, and count invalidations and close
  // requests into the other two fields.
  bool movie = false;
  bool mouseBlocked = false;
  int invalidations = 0;
  int closeRequests = 0;
};

// Returns a reference so that Create can publish the manager it made and Delete can clear it.
inline FakeWindowManager*& CurrentFakeManager() {
  static FakeWindowManager* manager = nullptr;
  return manager;
}

// Each TWindowManager pointer handed out by Create is a FakeWindowManager cast to that type; this
// casts it back.
inline FakeWindowManager* AsFake(TWindowManager* manager) { return reinterpret_cast<FakeWindowManager*>(manager); }

// A game-state handler that records every event it is offered.
class RecordingHandler : public TGameStateHandler {
 public:
  bool OnEvent(const char* key, const char* value) override {
    Trace().push_back(std::string("state:") + key + "=" + value);
    // Never claims an event, so handlers after it still receive every write.
    return false;
  }
};

// Fills three service tables with capture-free lambdas that report only through Trace() and
// CurrentFakeManager().
inline void InstallFakeServices() {
  TWindowServices windows;
  windows.Create = [] {
    Trace().push_back("windowmanager");
    CurrentFakeManager() = new FakeWindowManager();
    return reinterpret_cast<TWindowManager*>(CurrentFakeManager());
  };
  windows.Delete = [](TWindowManager* manager) {
    Trace().push_back("windowmanager-delete");
    // Clears the current pointer only when that same manager goes, so deleting another manager
    // leaves it set.
    if (CurrentFakeManager() == AsFake(manager)) CurrentFakeManager() = nullptr;
    delete AsFake(manager);
  };
  windows.Invalidate = [](TWindowManager* manager) { ++AsFake(manager)->invalidations; };
  windows.IsMoviePlaying = [](TWindowManager* manager) { return AsFake(manager)->movie; };
  windows.IsMouseBlocked = [](TWindowManager* manager) { return AsFake(manager)->mouseBlocked; };
  windows.CreateWindowScript = [](TWindowManager*) { Trace().push_back("windowscript"); };
  windows.SetLabelLookup = [](TWindowManager*, bool) {
    Trace().push_back("labellookup");
    return false;
  };
  windows.OnCloseRequest = [](TWindowManager* manager) { ++AsFake(manager)->closeRequests; };
  RegisterWindowServices(windows);

  TSoundServices sound;
  sound.Create = [] {
    // Records whether the host already had a main window when sound was created, so tests can
    // check the creation order.
    Trace().push_back(platform::GetHost().HasMainWindow() ? "sound(window)" : "sound(no window)");
    // The sound manager is a heap int that counts DispatchNotifications calls.
    return reinterpret_cast<TSoundManager*>(new int(0));
  };
  sound.Init = [](TSoundManager*) { return true; };
  sound.Delete = [](TSoundManager* manager) {
    Trace().push_back("sound-delete");
    delete reinterpret_cast<int*>(manager);
  };
  sound.DispatchNotifications = [](TSoundManager* manager) { ++*reinterpret_cast<int*>(manager); };
  sound.RegisterOggDataSource = [] { Trace().push_back("ogg"); };
  RegisterSoundServices(sound);

  THostIntegrationServices portal;
  portal.EnableMsnHandler = [] { Trace().push_back("msn"); };
  portal.EnableZylomHandler = [] { Trace().push_back("zylom"); };
  portal.LoadPlugin = [](const str& name) -> TGameStateHandler* {
    Trace().push_back(std::string("plugin:") + name.c_str());
    // Each loaded plugin becomes a recording handler, so its events show up as "state:" entries.
    return new RecordingHandler();
  };
  RegisterHostIntegrationServices(portal);
}

inline void ClearServices() {
  RegisterWindowServices(TWindowServices());
  RegisterSoundServices(TSoundServices());
  RegisterHostIntegrationServices(THostIntegrationServices());
  // Display services are reset too, although InstallFakeServices never registers any.
  RegisterDisplayServices(TDisplayServices());
}

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(root / "app" / "assets");
    // Libraries load only from an installation no other user may change, whatever the umask.
    for (const fs::path& folder : {root / "app", root / "app" / "assets"})
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(root / "data");
    fs::create_directories(root / "common");
    fs::create_directories(root / "desktop");
    fs::create_directories(root / "elsewhere");
    previousFolder = fs::current_path();
    // The working folder is neither the installation nor a data folder, so paths taken from the
    // overridden executable path can be told apart from ones relative to the working folder.
    fs::current_path(root / "elsewhere");
    platform::OverrideExecutablePath((root / "app" / "quillmarsh").string());
    platform::OverrideAppDataFolder(false, (root / "data").string());
    platform::OverrideAppDataFolder(true, (root / "common").string());
    platform::OverrideDesktopFolder((root / "desktop").string());
    // Clock and host point at fixture members; TearDown resets both to null before those members
    // are destroyed.
    platform::SetClock(&clock);
    platform::SetHost(&host);
    Settings::Clear();
    Trace().clear();
    InstallFakeServices();
  }

  void TearDown() override {
    namespace fs = std::filesystem;
    ClearServices();
    platform::SetHost(nullptr);
    platform::SetClock(nullptr);
    platform::OverrideExecutablePath("");
    platform::OverrideAppDataFolder(false, "");
    platform::OverrideAppDataFolder(true, "");
    platform::OverrideDesktopFolder("");
    Settings::Clear();
    fs::current_path(previousFolder);
  }

  void WriteFile(const std::filesystem::path& path, const std::string& text) {
    testsupport::WriteFileBytes(path, text);
  }

  // Ends with "/" so that file names can be appended directly.
  std::string AppFolder() const { return (root / "app").string() + "/"; }

  // The virtual clock starts at 1000.
  platform::VirtualClock clock{1000};
  platform::ScriptedHost host;
  testsupport::TempFolder folder{"mg_host_"};
  // Declared after folder so that folder is built first; root refers to its path and is valid only
  // while folder lives.
  const std::filesystem::path& root = folder.Root();
  std::filesystem::path previousFolder;
};
