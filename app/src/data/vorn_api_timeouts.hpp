#pragma once

// How long each request of the node client may take before it fails with TimeoutError (the
// deadline runs beside each reply, see HttpClient::await). One table for the whole client:
//
// | Time-out                  | Requests (source file)                                           |
// |---------------------------|------------------------------------------------------------------|
// | kShortTimeout        5 s  | the node's description, a registration captcha, announced        |
// |                           | versions (vorn_api.cpp)                                          |
// | kAccountTimeout      8 s  | registration, the own account, friend approval, name and bio, a  |
// |                           | user by name, membership (vorn_api.cpp)                          |
// | kContactsTimeout     8 s  | contacts and their profiles, friend requests, groups and their   |
// |                           | members (vorn_api_contacts.cpp)                                  |
// | kMessagingTimeout    8 s  | the mailbox and its acknowledgements, message sends, the         |
// |                           | assistant's messages (vorn_api_messaging.cpp)                    |
// | kCallTimeout         8 s  | call rooms, call signals, share links, visitor conversations and |
// |                           | visitor calls (vorn_api_calls.cpp)                               |
// | kUploadTimeout      30 s  | a file or picture upload (vorn_api_messaging.cpp)                |
// | kVideoUploadTimeout 180 s | a video upload (vorn_api_messaging.cpp)                          |

#include <chrono>

namespace tav::api_timeouts {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kShortTimeout = 5s;
inline constexpr std::chrono::milliseconds kAccountTimeout = 8s;
inline constexpr std::chrono::milliseconds kContactsTimeout = 8s;
inline constexpr std::chrono::milliseconds kMessagingTimeout = 8s;
inline constexpr std::chrono::milliseconds kCallTimeout = 8s;
inline constexpr std::chrono::milliseconds kUploadTimeout = 30s;
inline constexpr std::chrono::milliseconds kVideoUploadTimeout = 180s;

} // namespace tav::api_timeouts
