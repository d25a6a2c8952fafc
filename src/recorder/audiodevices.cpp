/*
 * Lists audio endpoints and finds the default one through the platform's audio endpoint service,
 * turning its results into AudioDevice entries and 0/−1 answers. The int direction (0 for render,
 * 1 for capture) is mapped to the platform's enum, and the Console role supplies the default.
 */
#include "recorder/audiodevices.h"

#include <glog/logging.h>

#include "platform/audio_endpoints.h"

namespace {

platform::AudioDirection ToDirection(int direction) {
  // Any value other than 1, not only 0, means Render.
  return direction == 1 ? platform::AudioDirection::Capture : platform::AudioDirection::Render;
}

}  // namespace

int GetAudioDevices(int direction, std::vector<AudioDevice>& devices) {
  devices.clear();
  auto& endpoints = platform::GetAudioEndpoints();
  platform::AudioEndpointInfo defaultEndpoint;
  std::vector<platform::AudioEndpointInfo> list;
  // The call fails if either the default or the list cannot be read, so the list is never returned
  // without default marks.
  if (endpoints.Default(ToDirection(direction), platform::AudioRole::Console, &defaultEndpoint) !=
          platform::Result::Ok ||
      endpoints.List(ToDirection(direction), &list) != platform::Result::Ok) {
    LOG(ERROR) << "get_devices failed";
    return -1;
  }
  for (const auto& e : list) {
    // Entries with an empty id are skipped, since ids are what devices are matched by.
    if (e.id.empty()) continue;
    // Several entries are marked default only if they share the default's id.
    devices.push_back({e.id, e.name, e.id == defaultEndpoint.id});
  }
  return 0;
}

int GetRenderDevices(std::vector<AudioDevice>& devices) { return GetAudioDevices(0, devices); }

int GetCaptureDevices(std::vector<AudioDevice>& devices) { return GetAudioDevices(1, devices); }

int GetDefaultAudioDevice(int direction, std::string& id, std::string& name) {
  auto& endpoints = platform::GetAudioEndpoints();
  std::vector<platform::AudioEndpointInfo> list;
  if (endpoints.List(ToDirection(direction), &list) != platform::Result::Ok) {
    LOG(ERROR) << "get_devices failed";
    return -1;
  }
  // With no device, the default is never asked for.
  if (list.empty()) {
    LOG(ERROR) << "device count is 0";
    return -1;
  }
  platform::AudioEndpointInfo defaultEndpoint;
  if (endpoints.Default(ToDirection(direction), platform::AudioRole::Console, &defaultEndpoint) !=
      platform::Result::Ok) {
    LOG(ERROR) << "get_devices failed";
    return -1;
  }
  id = defaultEndpoint.id;
  name = defaultEndpoint.name;
  // An empty id or name counts as failure even when both platform calls returned Ok.
  return (id.empty() || name.empty()) ? -1 : 0;
}

int GetDefaultRenderDevice(std::string& id, std::string& name) { return GetDefaultAudioDevice(0, id, name); }

int GetDefaultCaptureDevice(std::string& id, std::string& name) { return GetDefaultAudioDevice(1, id, name); }

bool SoundSystemAnswers() {
  std::vector<platform::AudioEndpointInfo> list;
  // Only the render direction is asked; an empty list still counts as an answer.
  return platform::GetAudioEndpoints().List(platform::AudioDirection::Render, &list) == platform::Result::Ok;
}
