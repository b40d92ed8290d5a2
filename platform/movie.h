#pragma once
// Movie players hosted over the main window: a control made by its program identifier, driven
// by named properties and methods, with an optional input blocker over the client area and a
// filter that keeps right-button clicks from the control. This machine has no control host, so
// the real backend ("none") makes no control; tests install a RecordingMovieHost
// (platform/testmovie.h).

#include <memory>
#include <string>
#include <vector>

namespace platform {

class MovieControl {
 public:
  virtual ~MovieControl() = default;

  // The major version the control reports; 0 when it cannot tell.
  virtual int GetMajorVersion() = 0;
  virtual bool PutText(const std::string& property, const std::string& value) = 0;
  virtual bool PutBool(const std::string& property, bool value) = 0;
  // False when the property cannot be read; out is then false.
  virtual bool GetBool(const std::string& property, bool& out) = 0;
  // Calls a method with text arguments; result (may be null) receives its text answer.
  virtual bool Call(const std::string& method, const std::vector<std::string>& arguments, std::string* result) = 0;
  // While on, right-button down and up never reach the control.
  virtual void FilterRightButton(bool on) = 0;
};

class MovieHost {
 public:
  virtual ~MovieHost() = default;

  // Whether a control host exists at all; without one no movie can start.
  virtual bool IsAvailable() = 0;
  // A control of that program identifier over the main window's client area; null when the
  // identifier is unknown. Destroying it takes its window away.
  virtual std::unique_ptr<MovieControl> CreateControl(const std::string& programId) = 0;
  // A window over the client area that swallows all input meant for the control.
  virtual bool CreateBlocker() = 0;
  virtual void DestroyBlocker() = 0;
};

// The host movies use: the "none" backend unless a test installed another. SetMovieHost(nullptr)
// goes back to it; the caller keeps ownership of an installed host.
MovieHost& GetMovieHost();
void SetMovieHost(MovieHost* host);

}  // namespace platform
