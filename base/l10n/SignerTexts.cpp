#include "base/l10n/SignerTexts.h"

#include "base/l10n/PanelLinkTexts.h"

// The support address shown in the crash notice; set at build time for a real installation.
#ifndef ORVEX_SUPPORT_EMAIL
#define ORVEX_SUPPORT_EMAIL "support@orvex.example"
#endif

namespace orvex_signer
{

const Localization& localization()
{
    static const Localization catalogue{
        {"QS-001001", "Сессия не распознана или уже закрыта", "Session is not recognized or already closed"},
        {"QS-001002", "Не удалось открыть сессию", "Failed to open session"},
        {"QS-002001", "Размер данных больше допустимого", "Data size more than allowed"},
        {"QS-002002", "Ошибка записи клиентских свойств", "Write client property error"},
        {"QS-002003", "Клиентское свойство не установлено", "Client property is not set"},
        {"QS-003001", "Ошибка инициализации графического интерфейса", "GUI initialization error"},
        {"QS-003002", "PIN-код", "PIN-code"},
        {"QS-003003", "PIN-коды", "PIN-codes"},
        {"QS-003004", "PIN-кода", "of PIN-code"},
        {"QS-003005", "Пароль", "Password"},
        {"QS-003006", "пароли", "passwords"},
        {"QS-003007", "пароля", "of password"},
        {"QS-003008", "должен содержать хотя бы одну букву в верхнем регистре",
         "must contain at least one letter in upper case"},
        {"QS-003009", "должен содержать хотя бы одну букву в нижнем регистре",
         "must contain at least one letter in lower case"},
        {"QS-003010", "должен содержать хотя бы один цифровой символ",
         "must contain at least one digital charachter"},
        {"QS-003011", "должен содержать хотя бы один cпециальный символ",
         "must contain at least one special charachter"},
        {"QS-003012", "Необходимо заполнить поле ввода \"%1\"", "Fill input fields \"%1\""},
        {"QS-003013", "Допустимая длина %1 от %2 до %3 символов",
         "Allowed length of %1 from %2 to %3 charachters"},
        {"QS-003014", "Введенные %1 не совпадают", "Entered %1 are not match"},
        {"QS-003015", "Новый PIN-код", "New PIN-code"},
        {"QS-003016", "Подтвердите PIN-код", "Confirm PIN-code"},
        {"QS-003017", "Новый пароль", "New password"},
        {"QS-003018", "Подтвердите пароль", "Confirm password"},
        {"QS-003019", "%1 совпадает с текущим", "%1 match with current"},
        {"QS-003020", "не должен содержать многократно повторяющиеся символы",
         "must not contain multiple repeated characters"},
        {"QS-003021", "не должен содержать символьные последовательности из словаря",
         "must not contain character sequences from the dictionary"},
        {"QS-003022", "не должен содержать повторные или отраженные последовательности символов",
         "must not contain repeated or reflected sequences of symbols"},
        {"QS-003023", "должен соответствовать требованиям банка", "must meet the bank's requirements"},
        {"QS-004001", "записи файлов", "writing files"},
        {"QS-004002", "чтения файлов", "reading files"},
        {"QS-004003", "поиска файлов", "searching files"},
        {"QS-004004", "удаления файлов", "removing files"},
        {"QS-004005", "Разрешить использовать \"%1\" для %2?", "Allow to use \"%1\" for %2?"},
        {"QS-004006", "Доступ к операции", "Operation access"},
        {"QS-004007", "Не получено разрешение на выполнение файловой операции",
         "Not received permission to perform file operation"},
        {"QS-004008", "Превышен максимальный общий размер файлов", "Maximum total files size exceeded"},
        {"QS-004009", "Ошибка генерации ключей шифрования", "Error generating encryption keys"},
        {"QS-004010", "Ошибка шифрования", "Encryption error"},
        {"QS-004011", "Ошибка дешифрования", "Decryption error"},
        {"QS-005001", "Генератор ПДСЧ не инициализирован", "The RNG generator is not initialized"},
        {"QS-006001", "Неизвестная команда", "Unknown command"},
        {"QS-006002", "Внутренняя ошибка", "Internal error"},
        {"QS-006003", "Некорректные параметры", "Incorrect parameters"},
        {"QS-006004", "Пустые данные", "Empty data"},
        {"QS-006005", "Некорректный формат: %1", "Incorrect format: %1"},
        {"QS-006006", "Некорректный серийный номер", "Incorrect serial number"},
        {"QS-007001", "Пользователь отменил ввод PIN-кода", "User canceled PIN-code enter"},
        {"QS-007002", "Пользователь отменил ввод пароля", "User canceled password enter"},
        {"QS-007004",
         "Для \"%1\" смена пароля осуществляется в панели управления, которая была установлена вместе с "
         "\"%1\"",
         "Password change for \"%1\" is performing in control panel which was installed with \"%1\""},
        {"QS-008001",
         "\"ORVEX Darezu\" запущен от имени пользователя, отличного от того, который запустил браузер."
         "\n"
         "Пожалуйста, переустановите \"ORVEX Darezu\" от имени пользователя, запускающего браузер",
         "\"ORVEX Darezu\" is launched on behalf of a different user than the one who launched the browser."
         "\n"
         "Please reinstall \"ORVEX Darezu\" on behalf of the user launching the browser"},
        {"QS-008002", "\"ORVEX Darezu\" находится в процессе остановки",
         "\"ORVEX Darezu\" is in shutdowning progress"},
        {"QS-008003", "Хост \"%1\" запрещен", "Host \"%1\" is forbidden"},
        {"QS-008004", "Доменное имя \"%1\" запрещено", "Domain name \"%1\" is forbidden"},
        {"QS-008005", "Отсутствует аппаратное устройство с серийным номером \"%1\"",
         "Hardware device with serial number \"%1\" is not present"},
        {"QS-008006", "Устройство не найдено", "Device not found"},
        {"QS-008007",
         "Использование ЭП, выпущенных по старым стандартам ГОСТ Р 34.10-2001, возможно только по 31.12.2019",
         "Electronic signatures issued according to the old standarts of GOST R 34.10-2001 are allowed only "
         "until 12/31/2019"},
        {"QS-008009", "Настройки для данного браузера выполнены корректно",
         "The settings for this browser are correct"},
        {"QS-008010", "\"ORVEX Darezu\" ожидает ответа в открытом окне другого запроса. Повторите попытку позже",
         "\"ORVEX Darezu\" is waiting for an answer in an open window of another request. Please try again later"},
        {"QS-008011",
         "Таблица очередей сообщений системы заполнена: \"ORVEX Darezu\" не может передать запрос. Очереди "
         "занимают другие программы или пользователи; администратор может удалить их (ipcs -q, ipcrm) или "
         "увеличить предел kernel.msgmni",
         "The system's message-queue table is full: \"ORVEX Darezu\" cannot pass the request on. Other programs "
         "or users hold the queues; the administrator can remove them (ipcs -q, ipcrm) or raise the limit "
         "kernel.msgmni"},
        {"QS-008012",
         "\"ORVEX Darezu\" ещё обрабатывает другой большой запрос этого сайта. Повторите попытку позже",
         "\"ORVEX Darezu\" is still serving another large request of this site. Please try again later"},
        {"QS-008013",
         "Диск заполнен: \"ORVEX Darezu\" не может записать свои файлы. Освободите место в домашней папке и "
         "повторите попытку",
         "The disk is full: \"ORVEX Darezu\" cannot write its files. Free some space in the home folder and try "
         "again"},
        {"QS-008014", "\"ORVEX Darezu\" не отвечает: запрос не выполнен. Повторите попытку позже",
         "\"ORVEX Darezu\" does not answer: the request was not carried out. Please try again later"},
        {"QS-008015",
         "\"ORVEX Darezu\" не ответил вовремя: запрос был начат и ещё может быть выполнен. Проверьте его "
         "результат, прежде чем повторять запрос",
         "\"ORVEX Darezu\" did not answer in time: the request was begun and may still be carried out. Check "
         "its result before you repeat it"},
        {"QS-008020",
         "\"ORVEX Darezu\" ожидает ответа смарт-карты или токена на другой запрос. Повторите попытку позже",
         "\"ORVEX Darezu\" is waiting for a smart card or token to answer another request. Please try again "
         "later"},
        {"QS-008021",
         "Смарт-карта или токен не ответили на прошлый запрос этого сайта вовремя: \"ORVEX Darezu\" не "
         "обращается к ним по запросам сайта ещё %1 с",
         "A smart card or token did not answer this site's last request in time: \"ORVEX Darezu\" does not "
         "reach them for this site for another %1 s"},
        {"QS-009001", "ОК", "OK"},
        {"QS-009002", "Отмена", "Cancel"},
        {"QS-009003", "PIN-код:", "PIN-code:"},
        {"QS-009004", "Новый PIN-код:", "New PIN-code:"},
        {"QS-009005", "Введите PIN-код для хранилища ключей:", "Enter PIN-code for keystore:"},
        {"QS-009006", "Смените PIN-код для хранилища ключей:", "Change PIN-code for keystore:"},
        {"QS-009007", "Подтвердите PIN-код:", "Confirm PIN-code:"},
        {"QS-009008", "Наименование хранилища ключей", "Keystore name"},
        {"QS-009009", "Пароль:", "Password:"},
        {"QS-009010", "Новый пароль:", "New password:"},
        {"QS-009011", "Подтвердите пароль:", "Confirm password:"},
        {"QS-009012", "Введите пароль для доступа к ключу:", "Enter password to access key:"},
        {"QS-009013", "Смените пароль для ключа:", "Change key password:"},
        {"QS-009014", "Наименование ключа ЭП", "DS key name"},
        {"QS-009015", "ORVEX Darezu", "ORVEX Darezu"},
        {"QS-009016", "Показать пароль", "Show password"},
        {"QS-009017", "Запрашивает сайт: %1", "Requested by the site: %1"},
        {"QS-009018", "Файл \"%1\" уже существует. Дописать данные в его конец?",
         "The file \"%1\" already exists. Add the data to its end?"},
        {"QS-009019", "Файл \"%1\" уже существует. Заменить его?", "The file \"%1\" already exists. Replace it?"},
        {"QS-009020",
         "Окна сайта %1 не показываются ещё %2 с: пользователь несколько раз подряд закрыл их без ответа. "
         "Снова показывать их можно разрешить в панели управления",
         "Windows of the site %1 are held back for another %2 s: the user closed several of them in a row "
         "without an answer. The control panel can let them show again"},
        {"QS-009021", "Сертификат", "Certificate"},
        {"QS-009022", "Владелец:", "Subject:"},
        {"QS-009023", "Издатель:", "Issuer:"},
        {"QS-009024", "Действует с:", "Valid from:"},
        {"QS-009025", "Действует по:", "Valid to:"},
        {"QS-009026", "Серийный номер:", "Serial number:"},
        {"QS-009027", "Отпечаток SHA-256:", "SHA-256 fingerprint:"},
        {"QS-010001", "Превышено время ожидания закрытия процесса", "Timeout of closing process exceeded"},
        {"QS-010002", "Некорректный конфиг nginx", "Incorrect nginx config"},
        {"QS-010003", "Ошибка при проверке подписи обновления",
         "Error verifying digital signature for update"},
        {"QS-010004", "Превышено время ожидания файла", "File timeout exceeded"},
        {"QS-010005", "Ошибка обновления сервера", "Server update error"},
        {"QS-010006", "Ошибка при получении прав на файл \"%1\"", "Error getting rights for file \"%1\""},
        {"QS-010007", "Ошибка запуска панели управления", "Error running control panel"},
        {"QS-010009", "Ошибка получения переменной окружения", "Error getting environment variable value"},
        {"QS-010010", "Ошибка при запуске %1", "Error starting %1"},
        {"QS-010012",
         "Ошибка при загрузке \"ORVEX Darezu\". Повторите попытку или переустановите \"ORVEX Darezu\"",
         "Error loading \"ORVEX Darezu\". Try again or reinstall \"ORVEX Darezu\""},
        {"QS-010013",
         "Нет ни одного свободного сетевого порта в диапазоне %1 - %2. Для работы необходим хотя бы один "
         "свободный порт в этом диапазоне",
         "There is no one free port in range Network port %1 - %2. At least one free port in this range is "
         "required for correct work"},
        {"QS-010014", "Ошибка определения доменного имени %1", "Error resolving domain name %1"},
        {"QS-010015", "Срок действия SSL-сертификата %1 истек. Установите \"ORVEX Darezu\" с сайта %2",
         "SSL certificate for %1 has expired. Download \"ORVEX Darezu\" from %2"},
        {"QS-011001",
         "\"ORVEX Darezu\" аварийно завершил свою работу. Напишите письмо на " ORVEX_SUPPORT_EMAIL
         ", приложив диагностические журналы, которые можно получить, нажав кнопку \"" ORVEX_GET_INFORMATION_RU "\" в "
         "Панели управления ORVEX Darezu",
         "\"ORVEX Darezu\" has crashed. Write a letter to " ORVEX_SUPPORT_EMAIL
         " by attaching diagnostic logs, which can be obtained by clicking \"" ORVEX_GET_INFORMATION_EN "\" button in the "
         "ORVEX Darezu Control Panel"},
    };
    return catalogue;
}

} // namespace orvex_signer
