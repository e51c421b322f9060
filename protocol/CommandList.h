#pragma once
// Every client command, written once. The protocol expands this list into the registry
// (protocol/Commands.h: name, decoder, flags, answer queue) and the handlers expand it into
// their dispatch table (handlers/CommandTable.cpp), so a command cannot be known to one and
// missing from the other.
//
// X(first, last, name, decoder, handler, access, answer)
//   first..last  one code, or a range sharing one decoder and handler
//   decoder      a function of protocol/ClientMessageDecoder.cpp
//   handler      a function of handlers/Handlers.h (NoHandler: decoded, acted on by nobody)
//   access       BeforeLogin (may come before a login), LoggedIn, or InRoom (a logged-in
//                member of its room only)
//   answer       where the command's answer or relay goes: Direct (the reply written
//                before the next command), Send, Urgent or Bulk (the user's queues), None
#include "protocol/Codes.h"

// clang-format off
#define ZUL_CLIENT_COMMANDS(X) \
  X(CMD_SET_FLOOR,         CMD_SET_FLOOR,             "set floor",         DecodeByte,        SetRole,          InRoom,      Send)   \
  X(CMD_ROOM_CHAT,         CMD_ROOM_CHAT,             "room chat",         DecodeCountedText, Chat,             InRoom,      Send)   \
  X(CMD_ROOM_EVENT_FIRST,  CMD_ROOM_EVENT_VALUE_LAST, "room event",        DecodeEventValue,  RoomEvent,        InRoom,      Send)   \
  X(CMD_ROOM_EVENT_TEXT,   CMD_ROOM_EVENT_TEXT,       "room event text",   DecodeEventText,   RoomEvent,        InRoom,      Send)   \
  X(CMD_PAGE_DATA_FIRST,   CMD_PAGE_DATA_LAST,        "page frame",        DecodePageFrame,   PageFrame,        InRoom,      Bulk)   \
  X(CMD_MAKE_ROOM,         CMD_MAKE_ROOM,             "make room",         DecodeRoomSetup,   MakeRoom,         LoggedIn,    Send)   \
  X(CMD_ENTER_ROOM,        CMD_ENTER_ROOM,            "enter room",        DecodeEnterRoom,   EnterRoom,        LoggedIn,    Send)   \
  X(CMD_ROOM_LIST,         CMD_ROOM_LIST,             "room list",         DecodeNothing,     RoomList,         LoggedIn,    Send)   \
  X(CMD_EXIT_ROOM,         CMD_EXIT_ROOM,             "exit room",         DecodeNothing,     ExitRoom,         LoggedIn,    Direct) \
  X(CMD_SET_PRESENTER,     CMD_SET_PRESENTER,         "set presenter",     DecodeByte,        SetRole,          InRoom,      Send)   \
  X(CMD_SET_HOST,          CMD_SET_HOST,              "set host",          DecodeByte,        SetRole,          InRoom,      Send)   \
  X(CMD_ROOM_PREVIEW,      CMD_ROOM_PREVIEW,          "room preview",      DecodeByte,        RoomPreview,      LoggedIn,    Send)   \
  X(CMD_KEEP_ALIVE,        CMD_KEEP_ALIVE,            "keep-alive",        DecodeNothing,     KeepAlive,        BeforeLogin, Direct) \
  X(CMD_VIDEO_BASE,        CMD_VIDEO_BASE,            "video base",        DecodeByte,        VideoBase,        LoggedIn,    Direct) \
  X(CMD_LOGOFF,            CMD_LOGOFF,                "logoff",            DecodeNothing,     Logoff,           LoggedIn,    None)   \
  X(CMD_TEXT_MESSAGE,      CMD_TEXT_MESSAGE,          "text message",      DecodeTextMessage, TextMessage,      LoggedIn,    Send)   \
  X(CMD_MEDIA_FIRST,       CMD_MEDIA_LAST,            "media frame",       DecodeMediaFrame,  MediaFrame,       InRoom,      Urgent) \
  X(CMD_USER_DIRECTORY,    CMD_USER_DIRECTORY,        "user directory",    DecodeNothing,     UserDirectory,    LoggedIn,    Send)   \
  X(CMD_LOGIN,             CMD_LOGIN,                 "login",             DecodeLogin,       Login,            BeforeLogin, Direct) \
  X(CMD_VERSION_NOTICE,    CMD_VERSION_NOTICE,        "version notice",    DecodeNoRecord,    NoHandler,        LoggedIn,    None)   \
  X(CMD_CLEAR_PAGES,       CMD_CLEAR_PAGES,           "clear pages",       DecodeNothing,     ClearPages,       InRoom,      None)   \
  X(CMD_MEDIA_NOTICE,      CMD_MEDIA_NOTICE,          "media notice",      DecodeNoRecord,    NoHandler,        LoggedIn,    None)   \
  X(CMD_ROOM_SIGNAL,       CMD_ROOM_SIGNAL,           "room signal",       DecodeThreeBytes,  RoomSignal,       InRoom,      Send)   \
  X(CMD_ROOM_BLOCK,        CMD_ROOM_BLOCK,            "room block",        DecodeRoomBlock,   RoomBlock,        InRoom,      Send)   \
  X(CMD_ROOM_SETTINGS,     CMD_ROOM_SETTINGS,         "room settings",     DecodeRoomSetup,   RoomSettings,     InRoom,      Direct) \
  X(CMD_NOTICE,            CMD_NOTICE,                "notice",            DecodeNothing,     NoHandler,        LoggedIn,    None)   \
  X(CMD_ADD_FRIEND,        CMD_ADD_FRIEND,            "add friend",        DecodeText,        AddFriend,        LoggedIn,    Send)   \
  X(CMD_DELETE_FRIEND,     CMD_DELETE_FRIEND,         "delete friend",     DecodeText,        DeleteFriend,     LoggedIn,    Send)   \
  X(CMD_SET_NICKNAME,      CMD_SET_NICKNAME,          "set nickname",      DecodeText,        SetNickname,      LoggedIn,    Send)   \
  X(CMD_INVITE,            CMD_INVITE,                "invite",            DecodeByteText,    Invite,           LoggedIn,    Send)   \
  X(CMD_FRIEND_REQUEST,    CMD_FRIEND_REQUEST,        "friend request",    DecodeText,        AskFriend,        LoggedIn,    Send)   \
  X(CMD_PRESENCE,          CMD_PRESENCE,              "presence",          DecodePresence,    PresenceState,    LoggedIn,    Send)   \
  X(CMD_INVITE_ALT,        CMD_INVITE_ALT,            "invite (alt)",      DecodeByteText,    Invite,           LoggedIn,    Send)   \
  X(CMD_CHECK_ID,          CMD_CHECK_ID,              "check id",          DecodeText,        CheckId,          BeforeLogin, Direct) \
  X(CMD_CREATE_ACCOUNT,    CMD_CREATE_ACCOUNT,        "create account",    DecodeNewAccount,  CreateAccount,    BeforeLogin, Direct) \
  X(CMD_REDEEM_TICKET,     CMD_REDEEM_TICKET,         "redeem ticket",     DecodeCountedText, RedeemTicket,     LoggedIn,    Direct) \
  X(CMD_CREDIT_ORDER,      CMD_CREDIT_ORDER,          "credit order",      DecodeOrder,       CreditOrder,      LoggedIn,    Direct) \
  X(CMD_VIDEO_SLOT,        CMD_VIDEO_SLOT,            "video slot",        DecodeTwoBytes,    VideoSlot,        InRoom,      Send)   \
  X(CMD_RESELLER_SETTINGS, CMD_RESELLER_SETTINGS,     "reseller settings", DecodeByteText,    ResellerSettings, BeforeLogin, Direct) \
  X(CMD_BALANCE_QUERY,     CMD_BALANCE_QUERY,         "balance query",     DecodeText,        BalanceQuery,     BeforeLogin, Direct) \
  X(CMD_ONLINE_LIST,       CMD_ONLINE_LIST,           "online list",       DecodeNothing,     OnlineList,       LoggedIn,    Direct) \
  X(CMD_RESELLER_LOGIN,    CMD_RESELLER_LOGIN,        "reseller login",    DecodeResellerLogin, ResellerLogin,  BeforeLogin, Direct)
// clang-format on
