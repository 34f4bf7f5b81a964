/*
 * Holds the panel's texts as one table and serves them in three forms. Each row carries a code
 * with its Russian and English text, so both languages are edited side by side. On first use
 * localization() turns the rows into two lists, Russian converted to Windows-1251 and English
 * taken byte for byte, and builds from them the one catalogue that later calls share. panelText()
 * looks a code up there and converts the answer to UTF-8, while catalogueRows() bypasses the
 * catalogue and shows the rows as written. Codes are names, not positions: the numbering has gaps,
 * such as no QSCP-004001.
 */
#include "panel/src/PanelTexts.h"

#include "base/l10n/PanelLinkTexts.h"
#include "base/text/Encoding.h"

#include <array>

namespace control_panel
{
namespace
{

// Russian in UTF-8 (converted to Windows-1251 when the catalogue is built); English in ASCII, except
// QSCP-005014, whose first letter is the Cyrillic "С" already in Windows-1251 (0xD1).
constexpr std::array ROWS{
    // common words and the units of the uptime text
    CatalogueText{"QSCP-000001", "Запустить", "Run"},
    CatalogueText{"QSCP-000002", "Остановить", "Stop"},
    CatalogueText{"QSCP-000003", "д. : ", "d. : "},
    CatalogueText{"QSCP-000004", "ч. : ", "h. : "},
    CatalogueText{"QSCP-000005", "м. : ", "m. : "},
    CatalogueText{"QSCP-000006", "с.", "s."},
    CatalogueText{"QSCP-000007", "Да", "Yes"},
    CatalogueText{"QSCP-000008", "Нет", "No"},
    CatalogueText{"QSCP-000009", "Запущен", "Running"},
    CatalogueText{"QSCP-000010", "Остановлен", "Stopped"},
    CatalogueText{"QSCP-000011", "Очистить", "Clear"},
    CatalogueText{"QSCP-000012", "Удалить", "Delete"},
    CatalogueText{"QSCP-000013", "Запускается...", "Starting..."},
    // window titles
    CatalogueText{"QSCP-001001", "Панель управления ORVEX Darezu", "ORVEX Darezu Control Panel"},
    CatalogueText{"QSCP-001002", "Ключ ЭП", "DS key"},
    CatalogueText{"QSCP-001003", "Информация об устройстве", "Device information"},
    // tab captions
    CatalogueText{"QSCP-002001", "Управление", "Management"},
    CatalogueText{"QSCP-002002", "Настройки", "Settings"},
    CatalogueText{"QSCP-002003", "Информация", "Information"},
    CatalogueText{"QSCP-002004", "Ключи ЭП", "DS keys"},
    // menu entries
    CatalogueText{"QSCP-003001", "Панель управления", "Control panel"},
    CatalogueText{"QSCP-003002", "Выход", "Exit"},
    CatalogueText{"QSCP-003003", "Удалить программу", "Uninstall"},
    // buttons and links
    CatalogueText{"QSCP-004002", "Журналы", "Logs"},
    CatalogueText{"QSCP-004003", "Подписать", "Sign"},
    CatalogueText{"QSCP-004004", "Сменить пароль", "Change password"},
    CatalogueText{"QSCP-004005", "Переименовать", "Rename"},
    CatalogueText{"QSCP-004006", "Удалить", "Delete"},
    CatalogueText{"QSCP-004007", "Сменить PIN-код", "Change PIN-code"},
    CatalogueText{"QSCP-004101", ORVEX_GET_INFORMATION_RU, ORVEX_GET_INFORMATION_EN},
    CatalogueText{"QSCP-004102", "Сообщить о проблеме", "Report a problem"},
    CatalogueText{"QSCP-004103", "ORVEX Darezu", "ORVEX Darezu"},
    CatalogueText{"QSCP-004104", "https://www.orvex.example", "https://www.orvex.example"},
    CatalogueText{"QSCP-004105", "Публичная оферта", "Public offer"},
    CatalogueText{"QSCP-004106", "Сертификат:", "Certificate:"},
    CatalogueText{"QSCP-004107", "Ключ ЭП:", "DS key:"},
    CatalogueText{"QSCP-004108", "Хранилище ключей:", "Keystore:"},
    CatalogueText{"QSCP-004109", "Показывать окна", "Let windows show"},
    // label captions
    CatalogueText{"QSCP-005001", "Версия приложения:", "Host application version:"},
    CatalogueText{"QSCP-005002", "Версия библиотеки:", "Library version:"},
    CatalogueText{"QSCP-005003", "Версия:", "Version:"},
    CatalogueText{"QSCP-005004", "Порт:", "Port:"},
    CatalogueText{"QSCP-005005", "Адрес:", "Address:"},
    CatalogueText{"QSCP-005006", "Статус сервера:", "Server status:"},
    CatalogueText{"QSCP-005007", "Время работы:", "Operating time:"},
    CatalogueText{"QSCP-005008", "Язык:", "Language:"},
    CatalogueText{"QSCP-005009", "Уровень логирования:\n(нужен перезапуск)", "Log level:\n(need reload)"},
    CatalogueText{"QSCP-005010", "Кэш: файл .orvexsigner", "Cache: file .orvexsigner"},
    CatalogueText{"QSCP-005011", "(c) ORVEX. Все права защищены.", "(c) ORVEX. All rights reserved."},
    CatalogueText{"QSCP-005012", "Идентификатор:", "ID:"},
    CatalogueText{"QSCP-005013", "Сохранённые PIN-коды:\nи пароли ключей ЭП",
                  "Saved PIN-codes:\nand passwords of DS key"},
    CatalogueText{"QSCP-005014", "Криптосредство:",
                  "\xD1"
                  "rypto:"},
    CatalogueText{"QSCP-005016", "Формат подписи:", "Sign format:"},
    CatalogueText{"QSCP-005017",
                  "Файл ключей установки был повреждён; %1 созданы новые ключи.\nПрежние файлы сохранены рядом "
                  "(имена с \".damaged-\").",
                  "The installation key file was damaged; new keys were made on %1.\nThe old files were kept "
                  "beside it (names with \".damaged-\")."},
    CatalogueText{"QSCP-005018",
                  "Файл настроек не удалось прочитать ключами установки; %1 он отложен, настройки начаты "
                  "заново.\nПрежний файл сохранён рядом (имя с \".undecipherable-\" или \".keysmissing-\").",
                  "The settings file could not be read with the installation's keys; it was set aside on %1 and "
                  "the settings started anew.\nThe old file was kept beside it (a name with \".undecipherable-\" or "
                  "\".keysmissing-\")."},
    CatalogueText{"QSCP-005019",
                  "Окна этих сайтов не показываются\nпосле нескольких закрытых подряд\nбез ответа (до):\n%1",
                  "Windows of these sites are held back\nafter several closed in a row\nunanswered (until):\n%1"},
    // language names
    CatalogueText{"QSCP-005101", "Русский", "Russian"},
    CatalogueText{"QSCP-005102", "Английский", "English"},
    // log-level names
    CatalogueText{"QSCP-005201", "Ошибочный", "Errors"},
    CatalogueText{"QSCP-005202", "Информационный", "Information"},
    CatalogueText{"QSCP-005203", "Подробный", "Verbose"},
    // expiry words
    CatalogueText{"QSCP-005301", "истекает", "expire"},
    CatalogueText{"QSCP-005302", "истёк", "expired"},
    // signature formats
    CatalogueText{"QSCP-005350", "Отсоединённая (PKCS#7)", "Detached (PKCS#7)"},
    CatalogueText{"QSCP-005351", "Присоединённая (PKCS#7)", "Attached (PKCS#7)"},
    CatalogueText{"QSCP-005352", "Простая подпись", "Raw sign"},
    // port auto-selection
    CatalogueText{"QSCP-005401", "Автоматический выбор порта", "Port autoselection"},
    // errors, questions and notices of the panel
    CatalogueText{"QSCP-006001", "Не удалось запустить панель управления", "Failed to run Control Panel"},
    CatalogueText{"QSCP-006002", "Ошибка создания меню панели управления",
                  "Error creating control panel menu element"},
    CatalogueText{"QSCP-006003", "Ошибка добавления элемента меню",
                  "Error adding control panel menu element"},
    CatalogueText{"QSCP-006004", "Ошибка удаления элемента меню",
                  "Error removing control panel menu element"},
    CatalogueText{"QSCP-006005", "Ошибка обновления элемента меню",
                  "Error updating control panel menu element"},
    CatalogueText{"QSCP-006006", "Ошибка создания виджета панели управления",
                  "Error creating control panel widget element"},
    CatalogueText{"QSCP-006007", "Ошибка создания метки панели управления",
                  "Error creating control panel label element"},
    CatalogueText{"QSCP-006008", "Ошибка создания кнопки панели управления",
                  "Error creating control panel button element"},
    CatalogueText{"QSCP-006009", "Ошибка регистрации окна панели управления",
                  "Error registering control panel window"},
    CatalogueText{"QSCP-006010", "Произошла ошибка во время процесса %1 %2",
                  "An error occurred during the %1 process of %2"},
    CatalogueText{"QSCP-006011", "запуска", "startup"},
    CatalogueText{"QSCP-006012", "остановки", "stop"},
    CatalogueText{"QSCP-006013", "Ошибка инициализации данных панели управления",
                  "Error data initializing of control panel"},
    CatalogueText{"QSCP-006014", "Не удалось запустить приложение", "Failed to run application"},
    CatalogueText{"QSCP-006015", "Не удалось остановить приложение", "Failed to stop application"},
    CatalogueText{"QSCP-006017", "Не удалось открыть директорию с журналами",
                  "Failed to open directory with logs"},
    CatalogueText{"QSCP-006018", "Отсутствуют файлы необходимые для запуска/остановки приложения %1",
                  "Files needed for running/stopping %1 application are missed"},
    CatalogueText{"QSCP-006019", "Ошибка создания окна панели управления",
                  "Error creating control panel window"},
    CatalogueText{"QSCP-006021", "Ошибка запуска приложения \"%1\"", "Error running application\"%1\""},
    CatalogueText{"QSCP-006022", "Вы действительно хотите удалить \"%1\" и все компоненты программы?",
                  "Are you really want to remove \"%1\" and all its components?"},
    CatalogueText{"QSCP-006023", "В процессе удаления \"%1\" возникла ошибка",
                  "An error occurred during the uninstallation process of \"%1\""},
    CatalogueText{
        "QSCP-006024",
        "Внимание! Очистка кэша может привести к сбросу некоторых настроек в системе ДБО \"pElmo\". "
        "Продолжить?",
        "Attention! Clearing the cache may cause some settings to be reset in the pElmo system. Continue?"},
    CatalogueText{"QSCP-006025", "Ошибка создания гиперссылки панели управления",
                  "Error creating control panel syslink element"},
    CatalogueText{"QSCP-006026", "Ошибка создания чекбокса панели управления",
                  "Error creating control panel checkbox element"},
    CatalogueText{"QSCP-006027", "смены уровня логирования", "change loglevel"},
    CatalogueText{"QSCP-006028", "Ошибка создания изображения панели управления",
                  "Error creating control panel image element"},
    // errors and notices of the server commands
    CatalogueText{"QSCP-006101", "Не удалось открыть конфигурационный файл nginx",
                  "Can not open the nginx config-file"},
    CatalogueText{"QSCP-006102", "Ошибка перезапуска сервера.\nНажмите \"Запустить\" вручную",
                  "Error reload server.\nPlease press \"Run\"manualy"},
    CatalogueText{"QSCP-006103", "Ошибка очистки кэш файла", "Error of cache clear"},
    CatalogueText{"QSCP-006104", "Ошибка установки языковой локали приложения",
                  "Error of set application language locale"},
    CatalogueText{"QSCP-006105", "Кэш очищен", "Cache was cleared"},
    CatalogueText{"QSCP-006106", "Ошибка удаления запомненных паролей", "Error deleting saved passwords"},
    CatalogueText{
        "QSCP-006107",
        "Вы отключили автоматический выбор порта при старте сервера.\nДля корректной работы пропишите "
        "свободный порт в конфигурационном файле и перезапустите сервер.",
        "You have disabled automatic port selection at server start.\nFor correct work, enter free port in "
        "the configuration file and restart server."},
    CatalogueText{"QSCP-006108", ".\nПерезапустить сервер?", ".\nRestart server?"},
    CatalogueText{"QSCP-006109", "Не удалось снова разрешить окна сайтов", "Failed to let the sites' windows show again"},
    // mail-client errors
    CatalogueText{"QSCP-007001", "Ошибка запуска почтового клиента", "Error launching the email-app"},
    CatalogueText{"QSCP-007002", "%1 не поддерживается. Выберите другой почтовый клиент по умолчанию.",
                  "%1 is not supported. Please change the default email application."},
    // lines of the diagnostic text
    CatalogueText{"QSCP-008001", "Путь установки: ", "Install path: "},
    CatalogueText{"QSCP-008002", "Пользователь: ", "User: "},
    CatalogueText{"QSCP-008003", " (администратор)", " (admin)"},
    CatalogueText{"QSCP-008004", "Информация о системе: %1 %2 x%3%4%5", "OS info: %1 %2 x%3%4%5"},
    CatalogueText{"QSCP-008005", ", пакет обновлений: %1", ", spVersion: %1"},
    CatalogueText{"QSCP-008006", "Антивирус: %1, состояние: %2", "Antivirus: %1, state: %2"},
    CatalogueText{"QSCP-008007", "Настройки прокси (%1):\n    Сервер: %2\n    Исключения: %3",
                  "Proxy settings (%1):\n    Server: %2\n    Override: %3"},
    CatalogueText{"QSCP-008008", "Браузеры:", "Browsers:"},
    CatalogueText{"QSCP-008009", "Доменное имя %1 недоступно", "Domain name %1 is not available"},
    CatalogueText{"QSCP-008010", "Доменное имя %1 доступно по адресам:\n    %2",
                  "Domain name %1 is available from:\n    %2"},
    CatalogueText{"QSCP-008011", "включены", "on"},
    CatalogueText{"QSCP-008012", "выключены", "off"},
    CatalogueText{"QSCP-008013", " (по умолчанию) ", " (default) "},
    CatalogueText{"QSCP-008014", "Доступные криптосредства:", "Available crypto types:"},
    CatalogueText{"QSCP-008015", "Список считывателей:", "List readers:"},
    CatalogueText{"QSCP-008016", "Информация об авариях:", "Crash info:"},
    CatalogueText{"QSCP-008017", "Число аварий за последний месяц:", "Last month crash count:"},
    CatalogueText{"QSCP-008018", "Дата последней аварии:", "Last crash date:"},
    // key information
    CatalogueText{"QSCP-009002", "Системный идентификатор:", "System ID:"},
    CatalogueText{"QSCP-009003", "Идентификатор ключа:", "Key ID:"},
    CatalogueText{"QSCP-009005", "Алгоритм подписи:", "Sign algorithm:"},
    CatalogueText{"QSCP-009006", "Параметры алгоритма:", "Algorithm params:"},
    CatalogueText{"QSCP-009007", "Открытый ключ:", "Public key:"},
    CatalogueText{"QSCP-009101", "Требуется PIN-код пользователя:", "User PIN-code is required:"},
    CatalogueText{"QSCP-009102", "PIN-код пользователя по умолчанию:", "User PIN-code is default:"},
    CatalogueText{"QSCP-009103",
                  "PIN-код администратора заблокирован:", "Security Officer PIN-code is blocked:"},
    CatalogueText{"QSCP-009104", "PIN-код пользователя заблокирован:", "User PIN-code is blocked:"},
    CatalogueText{"QSCP-009105", "PIN-код пользователя успешно изменен",
                  "User PIN-code successfully changed"},
    // key operations
    CatalogueText{"QSCP-010001", "Подпись", "Signature"},
    CatalogueText{"QSCP-010002", "Выбор файла для подписи", "Select file to sign"},
    CatalogueText{"QSCP-010003", "Выбор файла для сохранения подписи", "Select a signature file"},
    CatalogueText{"QSCP-010004", "Пароль изменен успешно", "The password has been successfully changed"},
    CatalogueText{"QSCP-010005", "Отсутствует файл ORVEXSigner.dll. Работа с ключами ЭП невозможна.",
                  "File ORVEXSigner.dll is missing. Working with DS keys is not possible."},
    CatalogueText{"QSCP-010006", "Вы действительно хотите удалить ключ?",
                  "Are you sure you want to delete the key?"},
    CatalogueText{"QSCP-010008", "Переименование ключа:", "Rename key:"},
    CatalogueText{"QSCP-010009", "Новое имя:", "New name:"},
    CatalogueText{"QSCP-010010", "Принять", "Accept"},
};

// Builds the Russian list by walking the rows in order and converting each text from UTF-8 to
// Windows-1251. "Да", for example, goes in as the four bytes D0 94 D0 B0 and comes out as the two
// bytes C4 E0. A new Russian text must therefore keep to characters that Windows-1251 has, as the
// letter "ё", the marks "%1" to "%5" and line breaks do. The code is passed on unconverted, being
// plain ASCII.
Localization::TextList russianTexts()
{
    // Rows are appended without comparing codes, so a code used twice would stand twice in this
    // list and in the English one; each row needs a code of its own. The same wording may appear
    // under several codes, as "Удалить" does under QSCP-000012 and QSCP-004006, and changing one
    // leaves the other as it is.
    Localization::TextList texts;
    for (const CatalogueText& row : ROWS)
        texts.emplace_back(row.key, encoding::utf8_to_cp1251(row.russianUtf8));
    return texts;
}

// Builds the English list from the same rows in the same order, so an entry has the same code as
// its counterpart in the Russian list. No conversion is made: ASCII has the same bytes in
// Windows-1251, and the 0xD1 that opens QSCP-005014 is already in that encoding. Treating this
// column as UTF-8 would misread that byte, since 0xD1 opens a two-byte sequence there and the "r"
// after it cannot complete one. Another English text with a character beyond ASCII has to be
// written as its Windows-1251 byte likewise.
Localization::TextList englishTexts()
{
    // Texts are passed on whole. The blanks that end units such as "d. : " and the full stop and
    // line break that open QSCP-006108 belong to the text, and trimming a row would change how it
    // reads once joined to others. The marks "%1" to "%5" are not filled here either; a
    // translation has to keep the marks of its counterpart, as QSCP-008004 does with five in both
    // languages.
    Localization::TextList texts;
    for (const CatalogueText& row : ROWS)
        texts.emplace_back(row.key, row.english);
    return texts;
}

} // namespace

// Gives out the one catalogue of this process by reference, so the language that setLanguage() in
// PanelSettings sets on it is the one panelText() works with too. That call goes through this
// const reference, so const here does not mean that the language is fixed. The texts it answers
// with are Windows-1251, ready for the message boxes; code that needs UTF-8 should go through
// panelText().
const Localization& localization()
{
    // A local static is built on the first call, so the catalogue is ready even for a caller that
    // runs while globals of other files are being initialised. Later calls reuse it, and C++ makes
    // threads that arrive together wait for the one construction; if that throws, the next call
    // tries again. The Russian list must come first: both arguments have the same type, so the
    // compiler would accept them swapped, and the languages would change places.
    static const Localization catalogue(russianTexts(), englishTexts());
    return catalogue;
}

// Looks the code up in the shared catalogue and converts the answer from Windows-1251 to UTF-8.
// "Да" comes back as four bytes instead of two, "Yes" stays as it is, and the 0xD1 that opens the
// English QSCP-005014 becomes D0 A1. The result is a string of its own, so a later language switch
// does not alter it, and a text kept on display has to be fetched again. Do not pass it to
// showQuestionDialog() or showMessageBox(): they take Windows-1251 and convert it themselves.
std::string panelText(const char* code)
{
    // One conversion serves both languages because both lists were handed to the catalogue in
    // Windows-1251; storing either of them in UTF-8 would garble its texts here.
    return encoding::cp1251_to_utf8(localization().message(code));
}

// Gives a view of the table itself, without building the catalogue or looking at the language. The
// view owns nothing, yet it stays valid for the whole run because the rows are a constant with
// static storage. Its columns differ in encoding: Russian is still UTF-8, while English holds the
// Windows-1251 byte of QSCP-005014, so a reader cannot treat both as UTF-8.
std::span<const CatalogueText> catalogueRows()
{
    // The span takes its length from the array, whose size is deduced from the rows, so adding or
    // removing a row needs no change here or in the loops above.
    return ROWS;
}

} // namespace control_panel
