/*
 * Builds client TLS contexts that trust exactly one certificate authority: the PEM file named by a
 * process-wide setting when that file loads, otherwise a CA embedded as hex text and decoded on
 * every call. The setting is a function-local static string guarded by a function-local static
 * mutex, so setTrustedCaFile and trustedCaFile may be called from any thread. generateSslContext
 * reads the setting once per call, so a later change affects only contexts made afterwards.
 */
#include "unifiedprotocol/transport/CertificateProvider.h"

#include <boost/asio/ssl/context.hpp>

#include <openssl/ssl.h>

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace unifiedprotocol
{

namespace
{

// The receivers' certificate authority, PEM text stored as upper-case hex
// digit pairs; the last pair is the terminating zero byte.
const char BUILT_IN_CA_HEX[] =
    "2D2D2D2D2D424547494E2043455254494649434154452D2D2D2D2D0A4D4949427A54434341584F674177494241674955"
    "5077614A513371454A6B456E79677450353754563968593941506377436759494B6F5A497A6A3045417749770A4D7A45"
    "504D4130474131554543677747566D563562476C7A4D5341774867594456515144444264575A586C7361584D67556D56"
    "6A5A576C325A584967556D39760A6443424451544167467730794E6A45794D5449784E6A55784D444E61474138794D44"
    "55324D5449774E4445324E5445774D316F774D7A45504D413047413155450A43677747566D563562476C7A4D53417748"
    "67594456515144444264575A586C7361584D67556D566A5A576C325A584967556D3976644342445154425A4D424D470A"
    "42797147534D34394167454743437147534D34394177454841304941424E424B4977776A307335473247543450737431"
    "7338335663496E42694E51456D50474F0A656B48666B32724C694F5175504A596E794A7A596A5A385773436A64643246"
    "667846423278572F7543437079554254655750616A597A42684D423047413155640A44675157424253396748666D6761"
    "362F5949646A4867326E415A3832544C6437637A416642674E5648534D4547444157674253396748666D6761362F5949"
    "646A0A4867326E415A3832544C6437637A415042674E5648524D4241663845425441444151482F4D4134474131556444"
    "7745422F77514541774942426A414B426767710A686B6A4F5051514441674E4941444246416945413944645371325A36"
    "3938364E45386446596744474B4E50637773587278304566716E35675465554F614234430A49425944625358414A5555"
    "4D4E2F53555053656D51526D536D4A303963305043566877553347755733642F650A2D2D2D2D2D454E44204345525449"
    "4649434154452D2D2D2D2D0A00";

// A function-local static is constructed on first use, so the lock exists whatever order other
// files' statics are initialised in.
std::mutex& settingMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& caFileSetting()
{
    static std::string path;
    return path;
}

} // namespace

// Letters A to F are accepted in either case; 'c' and 'C' both give 12.
int char2int(char input)
{
    if (input >= '0' && input <= '9')
        return input - '0';
    if (input >= 'A' && input <= 'F')
        return input - 'A' + 10;
    if (input >= 'a' && input <= 'f')
        return input - 'a' + 10;
    throw std::invalid_argument("Invalid input string");
}

// Stops as soon as either character of the next pair is the terminator, so an odd trailing digit
// is dropped; target needs room for half the digits, and no terminating zero is written.
void hex2bin(const char* source, char* target)
{
    while (source[0] != '\0' && source[1] != '\0') {
        *(target++) = static_cast<char>(char2int(source[0]) * 16 + char2int(source[1]));
        source += 2;
    }
}

std::string CertificateProvider::builtInCaCertificate()
{
    // sizeof includes the array's own terminating zero, so subtracting one leaves only the hex
    // characters; the final "00" pair decodes to the zero that ends the string below.
    const size_t digits = sizeof(BUILT_IN_CA_HEX) - 1;
    // The extra zero byte past digits / 2 keeps buffer.data() terminated even if the text lacked a
    // trailing "00" pair.
    std::vector<char> buffer(digits / 2 + 1, '\0');
    for (size_t i = 0; i + 1 < digits; i += 2)
        buffer[i / 2] = static_cast<char>(char2int(BUILT_IN_CA_HEX[i]) * 16 + char2int(BUILT_IN_CA_HEX[i + 1]));
    // The string stops at the first zero byte, which is the decoded final pair.
    return std::string(buffer.data());
}

void CertificateProvider::setTrustedCaFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(settingMutex());
    caFileSetting() = path;
}

std::string CertificateProvider::trustedCaFile()
{
    std::lock_guard<std::mutex> lock(settingMutex());
    return caFileSetting();
}

std::unique_ptr<boost::asio::ssl::context> CertificateProvider::generateSslContext(std::string* caFileProblem)
{
    std::string problem;
    std::unique_ptr<boost::asio::ssl::context> context(
        new boost::asio::ssl::context(boost::asio::ssl::context::tls_client));
    context->set_options(boost::asio::ssl::context::no_compression);
    // Caps the protocol at TLS 1.2; no lower bound is set here.
    SSL_CTX_set_max_proto_version(context->native_handle(), TLS1_2_VERSION);

    const std::string caFile = trustedCaFile();
    bool loaded = false;
    // An empty setting skips the file entirely and falls through to the built-in CA.
    if (!caFile.empty()) {
        boost::system::error_code error;
        // The error_code overload reports a failed load instead of throwing.
        context->load_verify_file(caFile, error);
        loaded = !error;
        if (!loaded)
            problem = std::ifstream(caFile).good() ? "the CA file " + caFile + " holds no PEM certificate"
                                                   : "the CA file " + caFile + " cannot be read";
    }
    // Only one authority is ever added: the built-in CA is used only when no file was set or the
    // file failed.
    if (!loaded) {
        const std::string pem = builtInCaCertificate();
        context->add_certificate_authority(boost::asio::buffer(pem.data(), pem.size()));
    }
    // problem stays empty when the file loaded or none was set, so the caller's string is cleared
    // in those cases.
    if (caFileProblem)
        *caFileProblem = problem;
    return context;
}

} // namespace unifiedprotocol
