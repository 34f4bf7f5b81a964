/*
 * Builds the CryptoPro application on a card through one fixed sequence of APDUs. The package is
 * checked first, then the card is probed for an existing application and for free memory; after
 * that the DF, its PIN file and the remaining files are created. Each command acts on what the
 * previous ones left behind: the DF currently selected and the PIN already presented. Callers see
 * AlreadyInitializedTokenCPC, NoMemoryTokenCPC or InvalidTokenCPC, apart from a connection
 * failure, which passes through unchanged.
 */
#include "devices/token/AbstractToken.h"

#include "base/text/SecureZero.h"
#include "devices/apdu/ApduErrors.h"
#include "devices/hardware/DeviceConstants.h"
#include "devices/token/TokenGuards.h"
#include "pki/asn1/Tlv.h"
#include "provider/errors/ProviderErrors.h"

#include <array>
#include <string_view>

namespace
{

constexpr PACKAGE PELMO2KEY_ST19 = 3;
constexpr PACKAGE VUDER_K = 201;
constexpr unsigned MIN_FREE_MEMORY = 0x4000;

const ByteVector APPLICATION_NAME{'C', 'P', 'C', 'S', 'P'};
const ByteVector VUDER_APPLICATION_NAME{'C', 'P', '_', 'P', 'R', 'N', 'T'};

// The application DF with its PIN file, the CSP's own file, the file that carries the token's serial,
// then the rest of the application's files in the order the CSP lays them out.
constexpr std::string_view APPLICATION_DF =
    "622A8001528101878201388302F00084054350435350860500FF00FF008A0105A50A8202C0BF8A01008D0100";
constexpr std::string_view PIN_FILE =
    "62218201118302000186077BFF7B00007BFFA50F85010086010287017B88017B890110";
constexpr std::string_view CSP_FILE = "621C8201138302F002860500FFFF00008A0105A5098301018401018C0101";
constexpr std::string_view SERIAL_FILE = "621D80010481012482010183020100860600FFFF00FF7B8A0103A503830100";
constexpr std::array<std::string_view, 13> APPLICATION_FILES{
    "621D80013E81015E82010183020101860600FFFF7B7BFF8A0105A503830100",
    "621D80014881016882010183020102860600FFFF7B7BFF8A0105A503830100",
    "621F80021C0081021C2082010183020103860600FFFF007BFF8A0105A503830100",
    "621D80013E81015E82010183020104860600FFFF7B7BFF8A0105A503830100",
    "621D80014881016882010183020105860600FFFF7B7BFF8A0105A503830100",
    "621D80013E81015E82010183020106860600FFFF007BFF8A0105A503830100",
    "621d80011081013082010183020107860600FFFF0000FF8a0105A503830100",
    "621D80013E81015E82010183020111860600FFFF7B7BFF8A0105A503830100",
    "621D80014881016882010183020112860600FFFF7B7BFF8A0105A503830100",
    "621F80021C0081021C2082010183020113860600FFFF007BFF8A0105A503830100",
    "621D80013E81015E82010183020114860600FFFF7B7BFF8A0105A503830100",
    "621D80014881016882010183020115860600FFFF7B7BFF8A0105A503830100",
    "621D80013E81015E82010183020116860600FFFF007BFF8A0105A503830100",
};
constexpr std::string_view SET_PIN_ENVIRONMENT = "002281A40383017B";
constexpr std::string_view HISTORICAL_BYTES = "00DA5F520A8031C0610072F7418107";

// A PIN wiped when the command that carries it is done.
struct ApplicationPin {
    ByteVector bytes = deviceconstants::cryptoProApplicationPin();
    ~ApplicationPin() { qs::secureZero(&bytes); }
};

} // namespace

void AbstractToken::createCryptoProContainer()
{
    // Tested before the connection opens, so a token of another package is refused without
    // touching the reader.
    if (package() != PELMO2KEY_ST19 && package() != VUDER_K)
        throw InvalidTokenCPC();
    // Declared outside the try block so that a failure to connect keeps its own exception instead
    // of becoming InvalidTokenCPC.
    TokenConnection connection(this);
    const auto selectApplication = [this] { selectFile(APPLICATION_NAME, false, select_file::BY_DF_NAME); };
    try {
        if (selectFile(APPLICATION_NAME, true, select_file::BY_DF_NAME))
            throw AlreadyInitializedTokenCPC();
        // Package 201 always ends in this branch: either name being present means already
        // initialised, otherwise the token is refused. The creation steps below therefore run for
        // package 3 alone.
        if (package() == VUDER_K) {
            if (selectFile(VUDER_APPLICATION_NAME, true, select_file::BY_DF_NAME))
                throw AlreadyInitializedTokenCPC();
            throw InvalidTokenCPC();
        }
        const FileMeta mf = getFileMeta(FileName(0x3F, 0x00), select_file::BY_FILE_ID);
        if (mf.empty())
            throw InvalidTokenCPC();
        const ByteVector free = findTagValue(0x81, mf.additionalInfo(), 0);
        // The first two bytes are a big-endian count and must exceed the limit: 40 00 gives 16384
        // and is refused, 40 01 passes.
        if (free.size() < 2 || (unsigned{free[0]} << 8 | free[1]) <= MIN_FREE_MEMORY)
            throw NoMemoryTokenCPC();

        createFile(APPLICATION_DF);
        createFile(PIN_FILE);
        activateFile(FileName(0x00, 0x01));
        {
            // The inner block ends the PIN's life right after its command, so the bytes are wiped
            // then, also when the command throws.
            const ApplicationPin pin;
            changeReferenceData(0x00, pin.bytes);
        }
        executeCommand(apdu::Command(SET_PIN_ENVIRONMENT), false);
        selectApplication();
        createFile(CSP_FILE);
        executeCommand(apdu::Command(0x00, 0x22, 0xF2, 0x01), false);
        // The DF is selected again before each group of files, since the commands between may
        // leave another file current.
        selectApplication();
        {
            const ApplicationPin pin;
            // VERIFY presents the PIN that was written above.
            executeCommand(apdu::Command(0x00, 0x20, 0x00, 0x00, pin.bytes), false);
        }
        selectApplication();
        createFile(SERIAL_FILE);
        // The write below carries no file id, so the serial file has to be current first.
        selectFile(ByteVector{0x01, 0x00}, false, select_file::BY_FILE_ID);
        const ByteVector serial = serialData();
        // Four bytes are copied from the serial; a shorter one raises an error that the last
        // handler turns into InvalidTokenCPC.
        if (serial.size() < 4)
            throw DeviceError(0, {});
        executeCommand(apdu::Command(0x00, 0xD0, 0x00, 0x00, ByteVector(serial.begin(), serial.begin() + 4)),
                       false);
        executeCommand(apdu::Command(0x00, 0x44, 0x00, 0x00), false);
        selectApplication();
        for (const auto fcp : APPLICATION_FILES)
            createFile(fcp);
        try {
            executeCommand(apdu::Command(HISTORICAL_BYTES), false);
        } catch (const apdu::NoMemory&) {
            // the card keeps its historical bytes: the application works without them
        }
    } catch (const NoMemoryTokenCPC&) {
        // These two outcomes need handlers ahead of the catch-all, which would otherwise replace
        // them.
        throw;
    } catch (const AlreadyInitializedTokenCPC&) {
        throw;
    } catch (...) {
        throw InvalidTokenCPC();
    }
}
