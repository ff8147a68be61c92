/*
 * Keeps the user-facing texts of the UDP client in one place. The first two are used by udp_check:
 * kUdpCheckTimeout is its deadline failure, and kNoAddress is its failure when a resolve returns
 * no endpoint.
 */
#pragma once

#include <string_view>

// Fixed texts of the UDP relay exchange (failure prefixes and its diagnostic lines) and of the
// UDP check.
namespace vantori::udp_client::texts {

inline constexpr std::string_view kUdpCheckTimeout = "Timeout";
inline constexpr std::string_view kNoAddress = "could not resolve to any address";

// Texts ending in ": " are prefixes that take their detail after them.
inline constexpr std::string_view kBindFailed = "创建 UDP socket 失败: ";
inline constexpr std::string_view kBadServerAddress = "无效的服务器地址: ";
inline constexpr std::string_view kSendFailed = "发送数据包失败: ";
inline constexpr std::string_view kTimedOut = "等待响应超时";
inline constexpr std::string_view kReceiveFailed = "接收响应失败: ";
// Both ID texts end in 0x, ready for a hexadecimal number right after each.
inline constexpr std::string_view kIdMismatch = "响应消息ID不匹配: 期望 0x";
inline constexpr std::string_view kIdMismatchReceived = ", 收到 0x";
inline constexpr std::string_view kServerError = "服务器错误: ";
inline constexpr std::string_view kUnknownServerError = "未知错误";
inline constexpr std::string_view kUnknownType = "未知的响应类型: ";
inline constexpr std::string_view kNotUtf8 = "响应数据不是有效的UTF-8: ";
inline constexpr std::string_view kBadResponseJson = "解析响应JSON失败: ";

inline constexpr std::string_view kRequestTimeLine = "请求时间: ";
// Each Prefix and Suffix pair is written around a value placed between them.
inline constexpr std::string_view kWaitingLinePrefix = "等待服务器响应 (超时 ";
inline constexpr std::string_view kWaitingLineSuffix = " 秒)...";
inline constexpr std::string_view kResponseTimeLine = "响应时间: ";
inline constexpr std::string_view kElapsedLinePrefix = "总耗时: ";
inline constexpr std::string_view kElapsedLineSuffix = " 秒";
inline constexpr std::string_view kErrorLinePrefix = "错误: ";

inline constexpr std::string_view kInvalidAddressSyntax = "invalid socket address syntax";

}  // namespace vantori::udp_client::texts
