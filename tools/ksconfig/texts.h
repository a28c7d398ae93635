// The user-interface texts of ksconfig in six languages, and the numbers of
// the texts the code names.
#pragma once

#include "tools/common/language.h"

namespace ks::ksconfig {

inline constexpr int kTextCount = 74;

// Text numbers of the table.
namespace text_number {
constexpr int kModeNames = 0;  // 0 to 8: the transfer modes, for status line 3
constexpr int kDriverNotFound = 13;
constexpr int kSaveQuestion = 14;
constexpr int kRestartQuestion = 15;
constexpr int kDrive = 16;
constexpr int kConnection = 17;
constexpr int kAddress = 18;
constexpr int kNoAdapterHeading = 19;
constexpr int kNoAdapter = 20;
constexpr int kNoModeHeading = 21;
constexpr int kNoMode = 22;
constexpr int kNoDriveHeading = 23;
constexpr int kConnectedToPort = 24;
constexpr int kButNoDrive = 25;
constexpr int kDriverCommunicationError = 26;
constexpr int kNotInstalled = 27;   // 27 to 29: no driver answered
constexpr int kNotInstalledQuiet = 30;  // 30 to 32: the same with start-up messages off
constexpr int kDriver = 33;
constexpr int kCaption = 34;
constexpr int kNonstandardModeNames = 35;  // 35 to 38: button 1037 while such a mode is chosen
constexpr int kRestoreStandards = 39;
constexpr int kCancel = 40;
constexpr int kModeGroup = 41;
constexpr int kPortGroup = 42;
constexpr int kEppDetectionOff = 43;
constexpr int kStatusMessages = 44;
constexpr int kModeAuto = 45;
constexpr int kModeSpp = 46;
constexpr int kModeBidi = 47;
constexpr int kModeIbm = 48;
constexpr int kModeEpp = 49;
constexpr int kModeEppFast = 50;
constexpr int kPortAuto = 51;
constexpr int kPort378 = 52;
constexpr int kPort278 = 53;
constexpr int kPort3BC = 54;
constexpr int kChooseNonstandard = 55;
constexpr int kNonstandardChoices = 56;  // 56 to 59: the non-standard mode dialog's buttons
constexpr int kNonstandardHeading = 60;  // 60 to 62: its three lines
constexpr int kAboutMenu = 63;
constexpr int kAboutCaption = 64;
constexpr int kAboutVersion = 65;
constexpr int kFastOption = 66;
constexpr int kSpeedPossible = 67;
constexpr int kSpeedAt = 68;
constexpr int kSpeedTimes = 69;
constexpr int kSpeedWarning1 = 70;
constexpr int kSpeedWarning2 = 71;
constexpr int kSearchSlave = 72;
constexpr int kTestSpeed = 73;
}  // namespace text_number

// Text `number` (0 to 73) in `language`, in Windows code page 1252.
const char* text(int number, tools::Language language);

}  // namespace ks::ksconfig
