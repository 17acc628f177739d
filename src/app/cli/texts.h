// The texts of the terminal program: what it prints around the run's own
// texts (procedure/texts.h), each sentence whole with its values' places
// ({name}, filled by Format). The words a user may type as an answer are
// here too.
#pragma once

#include <string>

#include "os/text_format.h"

namespace tav::cli {

// ---- questions on the terminal
// What counts as yes or no (after blanks and letter case are set aside).
inline constexpr const char* kYesWords[] = {"y", "yes", "ok", "はい", "ｙ"};
inline constexpr const char* kNoWords[] = {"n", "no", "cancel", "いいえ", "キャンセル", "ｎ"};
inline constexpr const char* kAnswerYesOrNo = "y か n で答えて下さい。";
// The buttons of a box that asks to go on.
inline constexpr const char* kOkWord = "OK";
inline constexpr const char* kCancelWord = "キャンセル";
// A question answered without asking: the prompt with its answer, and why.
inline constexpr const char* kAnsweredByOption = "{prompt}{answer} (--yes)";
inline constexpr const char* kAnsweredNoTerminal = "{prompt}{answer} (端末がないため。確認なしで進めるには --yes)";
inline constexpr const char* kAnsweredCheckOnly = "{prompt}{answer} (確認のみのため)";

// ---- progress and waits
// "約 40 秒", "約 3 分 20 秒", "約 25 時間 54 分".
inline constexpr const char* kAboutSeconds = "約 {s} 秒";
inline constexpr const char* kAboutMinutes = "約 {m} 分 {s} 秒";
inline constexpr const char* kAboutHours = "約 {h} 時間 {m} 分";
// The least time the transfer of the image takes at the line's speed.
inline constexpr const char* kTransferEstimate = "{duration} ({bytes} バイト、{baud} bit/s)";
inline constexpr const char* kTransferTimeNote = "転送時間の目安: {estimate}";
// The rate over the last seconds and the time left at it; until a second
// is measured, the line's own speed, marked as an estimate.
inline constexpr const char* kRateMeasured = "{speed}、残り{left}";
inline constexpr const char* kRateEstimated = "約 {speed}、残り{left}";
inline constexpr const char* kElapsed = "経過 {seconds} 秒";
// The progress bar on a pipe, a line every tenth.
inline constexpr const char* kProgressLine = "進捗 {percent}%";
inline constexpr const char* kProgressLineWithNote = "進捗 {percent}% ({note})";

// ---- aborting
inline constexpr const char* kCannotAbortNow = "現在は中止できません。このままお待ち下さい。";
// From the last block's hand-over: the TA decides, then runs the new
// firmware whose settings are still to come back, so the run must go on to
// its end.
inline constexpr const char* kMustFinish =
    "バージョンアップを最後まで行う必要があるため、中止できません。このままお待ち下さい。";
inline constexpr const char* kAbortedNotice = "中止しました。";
inline constexpr const char* kNotCompleted = "バージョンアップは完了していません。";
// Before the erase, under a terminal whose close cannot be held back.
inline constexpr const char* kCloseCannotWait =
    "この画面 (タブ) を閉じるとバージョンアップは直ちに打ち切られ、TA はプログラムが消去されたままになります。"
    "完了するまで閉じないで下さい。";
// --help's lines on what else is taken as Ctrl-C, and on the port names
// the system takes, one text per system.
inline constexpr const char* kInterruptHelpPosix =
    "Ctrl-\\ (SIGQUIT)、終了の要求 (SIGTERM) と\n"
    "端末の切断 (SIGHUP) も Ctrl-C と同じに扱います。\n";
inline constexpr const char* kInterruptHelpWin32 =
    "Ctrl-Break、\n"
    "コンソールを閉じる操作、ログオフとシャットダウンも Ctrl-C と同じに扱います。\n";
inline constexpr const char* kPortNameKindsPosix = "COM1〜COM9 またはデバイスのパス";
inline constexpr const char* kPortNameKindsWin32 = "COM1、COM12 などの COM ポート名、または \\\\.\\ で始まる名前";
inline constexpr const char* kPortNamesHelpPosix =
    "  --port NAME      接続ポート: COM1〜COM9、またはデバイスのパス (既定 COM1)\n"
    "                   COMn は環境変数 TA_VERUP_COMn のデバイスを使います\n"
    "                   (未設定なら /dev/ttyS<n-1>)\n";
inline constexpr const char* kPortNamesHelpWin32 =
    "  --port NAME      接続ポート: COM1、COM12 などデバイス マネージャーに出る名前、\n"
    "                   または \\\\.\\COM12 の形の名前 (既定 COM1)\n";

// ---- --info and --check
inline constexpr const char* kImageReport =
    "ファイル: {path}\n"
    "バージョン: {version}\n"
    "製品ID: {device_id}\n"
    "開始アドレス: {address}\n"
    "データ: {payload} バイト\n"
    "ローダーに知らせるサイズ: {announced} バイト\n"
    "ブロック数: {blocks} (1 ブロック {block_size} バイト)\n"
    "転送時間の目安: {estimate}";
// `verdict` is kImageFits or kImageDoesNotFit.
inline constexpr const char* kTaReport =
    "[TA の確認]\n"
    "TA の製品コード: {product}\n"
    "TA の製品ID: {device_id}\n"
    "TA のファームウェア領域: {areas}\n"
    "TA のバージョン: {version}\n"
    "ファイルの製品ID: {image_device_id}\n"
    "ファイルのバージョン: {image_version}\n"
    "{verdict}";
inline constexpr const char* kImageFits = "判定: このファイルはこの TA に適合します。";
inline constexpr const char* kImageDoesNotFit = "判定: このファイルはこの TA に適合しません。";

// ---- the settings' backup and the run's record
inline constexpr const char* kSettingsKept = "設定値を保存しました: ";
inline constexpr const char* kSettingsNotKept = "設定値のバックアップを書き込めませんでした: ";
// The file --settings-out names, which is not the backup; the error names it.
inline constexpr const char* kSettingsOutNotWritten = "--settings-out で指定されたファイルに設定値を書き込めませんでした。";
inline constexpr const char* kRecordNotKept = "実行の記録を書き込めませんでした: ";
inline constexpr const char* kUpdateGoesOn = "バージョンアップはこのまま続けます。";

// ---- why a run failed, below its box
inline constexpr const char* kCause = "原因: {cause}";
inline constexpr const char* kDetail = "詳細: {detail}";
inline constexpr const char* kDsrOff = "原因: DSR がオフです\n";
inline constexpr const char* kDcdOn = "原因: DCD (キャリア検出) がオンです\n";
inline constexpr const char* kRingOn = "原因: RI (着信) がオンです\n";
inline constexpr const char* kCtsStaysOff = "原因: CTS がオフのままです (TA が受信を止めています)\n";
inline constexpr const char* kNotErasedCheckCable = "TA の消去は始めていません。ケーブルと接続を確認して下さい。";
inline constexpr const char* kErasedCheckCable = "TA のプログラムは消去された後です。ケーブルと接続を確認して下さい。";
// `kind` in the image layer's words for what a path names.
inline constexpr const char* kNotAFile = "原因: {path} はファイルではありません ({kind})";

// ---- --list-ports, --scan, --port auto
inline constexpr const char* kNoPorts = "シリアルポートが見つかりません。";
inline constexpr const char* kScanNoAnswer = "応答がありません";
// A scan with no hold to be had: no port is asked.
inline constexpr const char* kScanRefused = "ポートを確保できないため、どのポートにも問い合わせていません。";
inline constexpr const char* kScanFound =
    "{port}: 製品コード {product}、製品ID {device_id}、ファームウェア領域 {areas}、バージョン {version}";
inline constexpr const char* kScanFailed = "{port}: {why}";
inline constexpr const char* kScanFailedDetail = "{port}: {why} ({detail})";
// --port auto and --ports auto: the ports found, or why none is taken.
inline constexpr const char* kAutoFound = "このファイルに適合する TA のポート: ";
inline constexpr const char* kAutoNone = "このファイルに適合する TA がどのポートにも見つかりません。";
inline constexpr const char* kAutoSeveral = "このファイルに適合する TA が複数のポートにあります: ";
inline constexpr const char* kAutoChoose =
    "--port でポートを指定するか、--ports auto でそのすべてを指定して下さい。";

// ---- several ports at once
// A TA's row of the versions' table.
inline constexpr const char* kVersionRow = "{port}  {product}  {device_id}  領域 {areas}  {before} → {after}\n";
inline constexpr const char* kSummaryHead = "[まとめ]\n";
inline constexpr const char* kSummaryRow = "{port}  {ta}  {before} → {after}  {result}";
inline constexpr const char* kSummaryBackup = "  設定値: {path}";
inline constexpr const char* kSummaryRecord = "  記録: {path}";
inline constexpr const char* kFailedPorts = "失敗したポート: {ports}\n";
inline constexpr const char* kRestoreFailedPorts = "設定値が戻らなかったポート: {ports}\n";
inline constexpr const char* kCancelledPorts = "中止または取り止めたポート: {ports}\n";
// A port's result in the summary, and with its reason.
inline constexpr const char* kResultUpdated = "完了";
inline constexpr const char* kResultUpdatedRestoreFailed = "完了 (戻らなかった設定値あり)";
inline constexpr const char* kResultFailed = "失敗";
inline constexpr const char* kResultDeclined = "取り止め";
inline constexpr const char* kResultAborted = "中止";
inline constexpr const char* kResultSettingsRestored = "設定値を復元";
inline constexpr const char* kResultSettingsRestoreFailed = "設定値の復元に失敗";
inline constexpr const char* kResultWhy = "{result} ({why})";

// ---- the command line
// Refused before anything runs; the usage follows on standard error.
inline constexpr const char* kBadPort = "ポート名が不正です: \"{value}\" ({kinds})";
inline constexpr const char* kNeedsValue = "{option} には値が必要です";
inline constexpr const char* kEmptyFileName = "{option} のファイル名が空です";
inline constexpr const char* kBadJobs = "同時に実行する数が不正です: \"{value}\" (1 以上の整数)";
inline constexpr const char* kBadSpeed = "通信速度が不正です: \"{value}\" ({choices})";
inline constexpr const char* kTakesNoValue = "{option} は値をとりません";
inline constexpr const char* kUnknownOption = "不明なオプションです: {option}";
inline constexpr const char* kAutoWithOtherPorts = "--port auto と --ports auto はほかのポートの指定と一緒には指定できません";
inline constexpr const char* kAutoNotFor = "--port auto はファームウェアファイルに適合する TA を探します ({option} には指定できません)";
inline constexpr const char* kSettingsOutOnePort = "--settings-out は一つのポートのときだけ指定できます";
inline constexpr const char* kPortTwice = "同じポートが二度指定されています: {port}";
inline constexpr const char* kOneMode = "--info、--check、--restore-settings、--list-ports、--scan は一つだけ指定して下さい";
inline constexpr const char* kSettingsOutUpdateOnly = "--settings-out はバージョンアップのときだけ指定できます";
inline constexpr const char* kListPortsNoOperands = "--list-ports には引数を指定しません";
inline constexpr const char* kListPortsNoPort = "--list-ports には --port を指定しません";
inline constexpr const char* kScanPortsAsOperands = "--scan のポートは --port ではなく引数として並べて下さい";
inline constexpr const char* kRestoreNoImage = "--restore-settings にはファームウェアファイルを指定しません";
inline constexpr const char* kRestorePerPort =
    "複数のポートでは、ポートごとに --restore-settings FILE --port NAME の順で指定して下さい";
inline constexpr const char* kImageMissing = "ファームウェアファイルを指定して下さい";
inline constexpr const char* kImageTwice = "ファームウェアファイルは一つだけ指定して下さい";
inline constexpr const char* kImageNameEmpty = "ファームウェアファイル名が空です";
// After a refusal, below the usage.
inline constexpr const char* kSeeHelp = "詳しくは ta-verup-cli --help を参照して下さい。\n";
// A list of choices: "38400 または 115200", "A、B または C".
inline constexpr const char* kChoiceSeparator = "、";
inline constexpr const char* kLastChoiceSeparator = " または ";
inline constexpr const char* kUsageHead = "使い方: ";

// ---- --help: each option's entry (its label is the options table's), then
// the whole text around them.
inline constexpr const char* kHelpPortAuto =
    "あるポートすべてを --scan と同じコマンドで確認し、IMAGE の適合する\n"
    "TA のあるポートを使います。そのポートは開始の確認の前に表示します。\n"
    "ないときと複数あるときは、確認した表を表示して終了します (1)";
inline constexpr const char* kHelpPorts =
    "複数のポートの TA を一度に更新します (--port の繰り返しでも同じ)。\n"
    "開始の確認とバージョンの確認は一度だけで、IMAGE の適合しない TA は\n"
    "除いて続けます。各ポートの行の頭にはポート名 [NAME] が付き、\n"
    "最後にまとめを表示します。終了ステータスは、失敗したポートが\n"
    "あれば 1、次に設定値が戻らなかったポートがあれば 4、次に中止した\n"
    "ポートがあれば 3 です。--ports auto は IMAGE の適合する TA のある\n"
    "ポートすべてです (ないときは確認した表を表示して終了します)";
inline constexpr const char* kHelpJobs = "同時に更新する TA を N 台までにします (既定: すべて)";
inline constexpr const char* kHelpSpeed = "ボーレート: {choices} (既定 {default})";
inline constexpr const char* kHelpYes =
    "開始の確認とバージョンの確認に、問わずに OK/はい と答えます\n"
    "(端末がなく --yes もなければ答えは「いいえ」です)";
inline constexpr const char* kHelpTrace = "送受信した全バイトを経過ミリ秒とともに標準エラーに出力します";
inline constexpr const char* kHelpJson =
    "標準出力に JSON を 1 行に 1 つずつ出力します (状態表示の変化、\n"
    "確認とその答え、メッセージ、結果と終了ステータス)。\n"
    "コマンドラインの誤りや --help でも最後は結果の行です。\n"
    "エラーの文は標準エラーにも出力します";
inline constexpr const char* kHelpSettingsOut =
    "バージョンアップ前に取得した設定値を FILE にも書き込みます\n"
    "(状態フォルダのバックアップも必ず残します。名前付きパイプには\n"
    "そのまま書き込み、デバイスには書き込みません)";
inline constexpr const char* kHelpRestoreSettings =
    "保存した設定値 FILE を通常動作中の TA に書き戻します\n"
    "(IMAGE は指定しません。0: 書き戻した 4: 失敗した行がある)。\n"
    "\"AT\" で始まる ASCII の設定の行だけからなるファイルに限ります";
inline constexpr const char* kHelpCheck =
    "TA を確認し、IMAGE が適合するかを表示して終了します\n"
    "(バージョンの確認に「いいえ」と答えたときと同じく、TA は\n"
    "何も変更されません。0: 適合する 1: 適合しない、応答がない)";
inline constexpr const char* kHelpInfo =
    "IMAGE のヘッダと転送時間の目安を表示して終了します\n"
    "(ポートは開きません)";
inline constexpr const char* kHelpListPorts =
    "このコンピュータにあるシリアルポートを、名前 (変わらない名前が\n"
    "あればその名前)、デバイス、説明 (USB のベンダーと製品の番号、\n"
    "シリアル番号) とともに表示します";
inline constexpr const char* kHelpScan =
    "各ポートの TA を確認し、製品コード、製品ID、ファームウェア領域、\n"
    "バージョンを表示します (PORT がなければ、あるポートすべて)。\n"
    "バージョンアップの始めの確認のコマンドだけを送り、設定は\n"
    "変えません。開いたポートにはどれにも送るので、TA 以外の\n"
    "機器がつながるポートは指定しないで下さい。\n"
    "(0: すべてのポートで TA を確認できた 1: できないポートがある\n"
    "3: Ctrl-C などで中止した)";
inline constexpr const char* kHelpHelp = "この説明を表示して終了します";
inline constexpr const char* kHelpVersion = "バージョンを表示して終了します";
// {usage}: the usage's lines; {options}: the entries above; {interrupts}:
// what else the system's program takes as Ctrl-C.
inline constexpr const char* kHelp =
    "{usage}\n"
    "\n"
    "ISDN TA のファームウェアを IMAGE のファイルに書き換えます。\n"
    "\n"
    "{options}"
    "\n"
    "Ctrl-C は状態ダイアログの「中止」と同じく更新を中止します\n"
    "(中止できない間はその旨を表示して続けます)。"
    "{interrupts}"
    "確認には y (はい/OK) か n (いいえ/キャンセル) で答えます。\n"
    "\n"
    "終了ステータス:\n"
    "  0  バージョンアップが完了した (--check: 適合する、--restore-settings: 書き戻した)\n"
    "  1  エラーで終わった\n"
    "  2  コマンドラインの誤り\n"
    "  3  確認で「いいえ」と答えた、または中止した\n"
    "  4  ファームウェアは更新されたが、設定値を戻せなかった\n"
    "     (--restore-settings: 拒否された行か応答のない行があった)\n"
    "\n"
    "バージョンアップのたびに、TA から取得した設定値を、更新モードに入る前に\n"
    "状態フォルダ ($XDG_STATE_HOME/ta-verup、既定は ~/.local/state/ta-verup。\n"
    "Windows では %LOCALAPPDATA%\\ta-verup) に保存し、最新の 20 個と 1 日以内のものを残します。\n"
    "書き込めなくてもバージョンアップは止めません。\n"
    "失敗したときは、バックアップの場所と書き戻すコマンドを表示します。\n"
    "\n"
    "実行のたびに、その記録 (送受信した全バイトと経過ミリ秒。ファームウェアの本体は\n"
    "送った範囲と時間、CTS で待った時間、送ったバイト数とその SHA-256。表示と答え、結果) を\n"
    "バックアップと同じフォルダの logs に書き、最新の 50 個を残します。\n"
    "書き込めなくなったときは一度だけ警告し、実行は続けます。\n"
    "\n"
    "実行中はポートを最後まで確保します。同じポートでほかの ta-verup が\n"
    "実行中のときは、TA の再起動を待つ間も含めて、そのポートは使用できません。\n";

}  // namespace tav::cli
