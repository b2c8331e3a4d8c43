/*
 * Tests the SOAP helpers with no network: the action table and its lookup, the request body and
 * HTTP head, how input values are encoded, how answers are decoded, and how fault codes are
 * extracted. Envelope wraps an inner element in a bare SOAP Envelope and Body, so the tests can
 * feed hand-written answers to the decoder.
 */
#include "dlna/control/DMRCP_Soap.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

// These service types become the u: namespace of the action element and the part of SOAPACTION
// before "#".
const char kAvt[] = "urn:schemas-upnp-org:service:AVTransport:1";
const char kRcs[] = "urn:schemas-upnp-org:service:RenderingControl:1";

std::string Envelope(const std::string& inner)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + inner +
        "</s:Body></s:Envelope>";
}

TEST(DlnaSoap, TableHoldsEveryActionOnce)
{
    // The lookup is by service and action together, so SetVolume under AVTransport finds nothing.
    EXPECT_EQ(DMRCP_ActionTable().size(), 54u);
    const DMRCP_ActionInfo* brightness = DMRCP_FindAction("RenderingControl", "SetBrightness");
    ASSERT_NE(brightness, nullptr);
    ASSERT_EQ(brightness->inputs.size(), 2u);
    EXPECT_STREQ(brightness->inputs[1].name, "DesiredBrightness");
    EXPECT_EQ(DMRCP_FindAction("AVTransport", "SetVolume"), nullptr);
}

TEST(DlnaSoap, RequestBodyAndHead)
{
    const DMRCP_ActionInfo* play = DMRCP_FindAction("AVTransport", "Play");
    ASSERT_NE(play, nullptr);
    // Values are given in the order of the action's inputs: InstanceID as a number and Speed as
    // text.
    std::string body = DMRCP_BuildBody(*play, kAvt, {DMRCP_Value::Number(0), DMRCP_Value::Text("1")});
    EXPECT_EQ(body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope s:encodingStyle=\""
              "http://schemas.xmlsoap.org/soap/encoding/\" xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
              "<s:Body><u:Play xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</InstanceID>"
              "<Speed>1</Speed></u:Play></s:Body></s:Envelope>");
    // Content-Length must equal the body's size. SOAPACTION is the quoted service type, then "#",
    // then the action.
    EXPECT_EQ(DMRCP_BuildHead("/AVTransport/control", "10.0.0.2", 49152, kAvt, "Play", body.size()),
              "POST /AVTransport/control HTTP/1.1\r\nHost: 10.0.0.2:49152\r\n"
              "User-Agent: POSIX UPnP/1.0 Ulmaro MicroStack/1.0.2777\r\n"
              "SOAPACTION: \"urn:schemas-upnp-org:service:AVTransport:1#Play\"\r\n"
              "Content-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n");
}

TEST(DlnaSoap, InputEncodings)
{
    const DMRCP_ActionInfo* mute = DMRCP_FindAction("RenderingControl", "SetMute");
    // The number 7 given for the boolean DesiredMute is written as 1.
    std::string muteBody =
        DMRCP_BuildBody(*mute, kRcs, {DMRCP_Value::Number(0), DMRCP_Value::Text("Master"), DMRCP_Value::Number(7)});
    EXPECT_NE(muteBody.find("<DesiredMute>1</DesiredMute>"), std::string::npos);
    const DMRCP_ActionInfo* volume = DMRCP_FindAction("RenderingControl", "SetVolume");
    // 65636 given for DesiredVolume is expected to come out as 100.
    std::string volumeBody = DMRCP_BuildBody(
        *volume, kRcs, {DMRCP_Value::Number(0), DMRCP_Value::Text("Master"), DMRCP_Value::Number(65636)});
    EXPECT_NE(volumeBody.find("<DesiredVolume>100</DesiredVolume>"), std::string::npos);
    const DMRCP_ActionInfo* db = DMRCP_FindAction("RenderingControl", "SetVolumeDB");
    // SetVolumeDB keeps a negative value, unlike the volume above.
    std::string dbBody =
        DMRCP_BuildBody(*db, kRcs, {DMRCP_Value::Number(0), DMRCP_Value::Text("Master"), DMRCP_Value::Number(-1)});
    EXPECT_NE(dbBody.find("<DesiredVolume>-1</DesiredVolume>"), std::string::npos);
    const DMRCP_ActionInfo* uri = DMRCP_FindAction("AVTransport", "SetAVTransportURI");
    // Text inputs are XML-escaped: & becomes &amp;, and quotes and angle brackets become entities.
    std::string uriBody = DMRCP_BuildBody(
        *uri, kAvt,
        {DMRCP_Value::Number(0), DMRCP_Value::Text("http://h/a?b=1&c=2"), DMRCP_Value::Text("<DIDL-Lite a=\"x\"/>")});
    EXPECT_NE(uriBody.find("<CurrentURI>http://h/a?b=1&amp;c=2</CurrentURI>"), std::string::npos);
    EXPECT_NE(uriBody.find("<CurrentURIMetaData>&lt;DIDL-Lite a=&quot;x&quot;/&gt;</CurrentURIMetaData>"),
              std::string::npos);
}

TEST(DlnaSoap, BooleanAnswers)
{
    const DMRCP_ActionInfo* getMute = DMRCP_FindAction("RenderingControl", "GetMute");
    struct Row
    {
        const char* text;
        int64_t value;
    };
    // Case does not matter for the false words. An empty element reads as 1.
    const Row rows[] = {{"0", 0}, {"false", 0}, {"FALSE", 0}, {"no", 0}, {"No", 0},
                        {"1", 1}, {"true", 1},  {"yes", 1},   {"on", 1}, {"", 1}};
    for (const Row& row : rows) {
        std::string body = Envelope(std::string("<u:GetMuteResponse xmlns:u=\"") + kRcs + "\"><CurrentMute>" +
                                    row.text + "</CurrentMute></u:GetMuteResponse>");
        std::vector<DMRCP_Value> out;
        ASSERT_EQ(DMRCP_DecodeResponse(*getMute, body.c_str(), static_cast<int>(body.size()), out), 0) << row.text;
        EXPECT_EQ(out[0].number, row.value) << row.text;
    }
}

TEST(DlnaSoap, PositionAnswers)
{
    const DMRCP_ActionInfo* position = DMRCP_FindAction("AVTransport", "GetPositionInfo");
    // Seven of the eight outputs of GetPositionInfo; AbsCount is left out.
    const std::string seven =
        "<Track>1</Track><TrackDuration>0:01:00</TrackDuration><TrackMetaData></TrackMetaData>"
        "<TrackURI>http://h/a&amp;b</TrackURI><RelTime>0:00:05</RelTime><AbsTime>0:00:05</AbsTime>"
        "<RelCount>NOT_IMPLEMENTED</RelCount>";
    std::vector<DMRCP_Value> out;
    std::string short_ =
        Envelope("<x:GetPositionInfoResponse xmlns:x=\"urn:any\">" + seven + "</x:GetPositionInfoResponse>");
    // The answer's element may use any prefix and namespace. A missing output makes the whole
    // answer bad, yet out is still sized to all eight outputs, and the one that was read is marked
    // not present.
    EXPECT_EQ(DMRCP_DecodeResponse(*position, short_.c_str(), static_cast<int>(short_.size()), out),
              DMRCP_ERROR_BAD_ANSWER);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_FALSE(out[1].present);

    std::string full = Envelope("<x:GetPositionInfoResponse xmlns:x=\"urn:any\">" + seven +
                                "<AbsCount>2147483647</AbsCount></x:GetPositionInfoResponse>");
    ASSERT_EQ(DMRCP_DecodeResponse(*position, full.c_str(), static_cast<int>(full.size()), out), 0);
    EXPECT_EQ(out[0].number, 1);
    EXPECT_EQ(out[1].text, "0:01:00");
    // The empty TrackMetaData counts as not present, while TrackURI comes back unescaped.
    EXPECT_FALSE(out[2].present);
    EXPECT_EQ(out[3].text, "http://h/a&b");
    // RelCount "NOT_IMPLEMENTED" decodes as 0, and 2147483647, the largest 32-bit int, is kept
    // exactly.
    EXPECT_EQ(out[6].number, 0);
    EXPECT_EQ(out[7].number, 2147483647);

    std::string noResponse = Envelope("<u:Other/>");
    EXPECT_EQ(DMRCP_DecodeResponse(*position, noResponse.c_str(), static_cast<int>(noResponse.size()), out),
              DMRCP_ERROR_BAD_ANSWER);
    // An answer with no response element, or with broken XML (10 is the length of "<a><b></a>"),
    // is also a bad answer.
    EXPECT_EQ(DMRCP_DecodeResponse(*position, "<a><b></a>", 10, out), DMRCP_ERROR_BAD_ANSWER);
}

TEST(DlnaSoap, FaultCodes)
{
    std::string fault =
        Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                 "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>701</errorCode>"
                 "<errorDescription>Transition not available</errorDescription></UPnPError></detail></s:Fault>");
    // The code comes from errorCode inside UPnPError. Empty input, null input and an answer that
    // is not SOAP all give 500.
    EXPECT_EQ(DMRCP_GetErrorCode(fault.c_str(), static_cast<int>(fault.size())), 701);
    EXPECT_EQ(DMRCP_GetErrorCode("", 0), 500);
    EXPECT_EQ(DMRCP_GetErrorCode(nullptr, 0), 500);
    const char html[] = "<html><body>Not Found</body></html>";
    // sizeof counts the terminating NUL, so 1 is subtracted.
    EXPECT_EQ(DMRCP_GetErrorCode(html, sizeof html - 1), 500);
}

} // namespace
