// The browser host's answers to the engine's questions, kept as decisions. The embedded
// engine here has no host interfaces of its own; the pane applies what has an equivalent
// (no scroll bars, no border, the standard context menu, scripts allowed) and web security
// stays as the engine sets it.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kHostUiNo3DBorder = 0x4;
inline constexpr std::uint32_t kHostUiScrollNo = 0x8;
inline constexpr std::uint32_t kHostUiTheme = 0x40000;
inline constexpr std::uint32_t kHostUiFlags = kHostUiNo3DBorder | kHostUiScrollNo | kHostUiTheme;  // 0x0004000C

inline constexpr std::int32_t kAnswerOk = 0;                              // S_OK
inline constexpr std::int32_t kAnswerFalse = 1;                           // S_FALSE
inline constexpr std::int32_t kAnswerNoInterface = std::int32_t(0x80004002);  // E_NOINTERFACE
inline constexpr std::int32_t kAnswerNotImplemented = std::int32_t(0x80004001);  // E_NOTIMPL
inline constexpr std::int32_t kAnswerDefaultAction = std::int32_t(0x800C0011);  // INET_E_DEFAULT_ACTION
inline constexpr std::uint32_t kUrlPolicyAllow = 0;

struct UrlActionAnswer {
    std::int32_t result = kAnswerDefaultAction;
    bool writesAllow = false;  // URLPOLICY_ALLOW is written into the policy buffer
};

// ActiveX (0x1200-0x13FF) and script (0x1400-0x15FF) actions are allowed; Java
// (0x1C00-0x1CFF, 0x1605) and everything else keep the engine's own decision. An allowed
// action with a policy buffer under 4 bytes gets no decision (S_FALSE).
UrlActionAnswer ProcessUrlAction(std::uint32_t action, std::uint32_t policyBufferSize);

// Service questions: only the security manager's service asked for its own interface is
// answered (S_OK); anything else gets E_NOINTERFACE and a null result.
enum class ServiceId { SecurityManager, Other };
std::int32_t QueryService(ServiceId service, ServiceId requestedInterface);

// The context menu is the engine's standard one; the host shows no message boxes of its
// own (the engine shows script dialogs).
inline constexpr bool kStandardContextMenu = true;
inline constexpr bool kEngineShowsScriptDialogs = true;
