#include "dlna/upnp/DMRCP_Device.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace
{

// The UDN, a friendly name with an escaped ampersand, a relative presentation URL and one icon are
// fixed; extra goes just before the service list.
std::string description(const std::string& urlBase, const std::string& services, const std::string& extra = "")
{
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
           "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">" +
        urlBase +
        "<device MaxVersion=\"2\"><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
        "<friendlyName>R &amp; D</friendlyName><UDN>uuid:1234-5678</UDN>"
        "<presentationURL>/web</presentationURL>"
        "<iconList><icon><mimetype>image/png</mimetype><width>48</width><height>48</height><depth>24</depth>"
        "<url>icon.png</url></icon></iconList>" +
        extra + "<serviceList>" + services + "</serviceList></device></root>";
}

std::string service(const std::string& type, const std::string& control)
{
    return "<service><serviceType>" + type +
        "</serviceType><serviceId>id</serviceId><SCPDURL>scpd.xml</SCPDURL>"
        "<controlURL>" +
        control + "</controlURL><eventSubURL>/ev</eventSubURL></service>";
}

const char kAv1[] = "urn:schemas-upnp-org:service:AVTransport:1";
const char kAv2[] = "urn:schemas-upnp-org:service:AVTransport:2";

// Takes the text by value because the parser receives a writable char pointer into it.
DMRCP_Device* parse(std::string text, const char* location = "http://10.0.0.5:49152/desc.xml")
{
    DMRCP_Device* root = nullptr;
    if (DMRCP_ProcessDeviceXML(nullptr, &text[0], static_cast<int>(text.size()), location, htonl(0x0a000001), 1800,
                               &root) != 0)
        return nullptr;
    return root;
}

} // namespace

TEST(UpnpDescription, FieldsUrlsAndCustomTags)
{
    // Two X_DLNADOC tags in the DLNA namespace, plus an X_DLNACAP tag in a foreign namespace.
    DMRCP_Device* root = parse(description("", service(kAv1, "/ctl") + service(kAv2, "ctl2"),
                                           "<dlna:X_DLNADOC>DMR-1.00</dlna:X_DLNADOC>"
                                           "<dlna:X_DLNADOC>DMR-1.50</dlna:X_DLNADOC>"
                                           "<X_DLNACAP xmlns=\"urn:other\">x</X_DLNACAP>"));
    ASSERT_NE(root, nullptr);
    // The "uuid:" prefix is stripped and "&amp;" is decoded.
    EXPECT_STREQ(root->UDN, "1234-5678");
    EXPECT_STREQ(root->FriendlyName, "R & D");
    EXPECT_EQ(root->MaxVersion, 2);
    EXPECT_EQ(root->CacheTime, 1800);
    EXPECT_STREQ(root->InterfaceAddress, "10.0.0.1");
    EXPECT_STREQ(root->LocationURL, "http://10.0.0.5:49152/desc.xml");
    // Without a URLBase, relative URLs resolve against the scheme, host and port of the location.
    EXPECT_STREQ(root->PresentationURL, "http://10.0.0.5:49152/web");
    ASSERT_EQ(root->IconCount, 1);
    EXPECT_STREQ(root->Icons[0].URL, "http://10.0.0.5:49152/icon.png");
    EXPECT_EQ(root->Icons[0].Depth, 24);
    // With two X_DLNADOC tags the last one is returned; the tag outside the DLNA namespace is not
    // taken.
    EXPECT_STREQ(DMRCP_GetCustomXML_X_DLNADOC(root), "DMR-1.50");
    EXPECT_EQ(DMRCP_GetCustomXML_X_DLNACAP(root), nullptr);

    // Lists run in reverse document order: the version 2 service comes first.
    DMRCP_Service* av = DMRCP_GetService_AVTransport(root);
    ASSERT_NE(av, nullptr);
    EXPECT_STREQ(av->ServiceType, kAv2);
    EXPECT_STREQ(av->ControlURL, "http://10.0.0.5:49152/ctl2");
    EXPECT_STREQ(av->Next->ControlURL, "http://10.0.0.5:49152/ctl");
    EXPECT_STREQ(av->EventSubURL, "http://10.0.0.5:49152/ev");
    // Lookup by the full type text; the length leaves out the terminating null.
    EXPECT_EQ(DMRCP_GetService(root, kAv2, sizeof kAv2 - 1), av);
    EXPECT_EQ(DMRCP_GetService_RenderingControl(root), nullptr);
    // Here GetDevice1 with index 0 returns the root itself, and the device count is 1.
    EXPECT_EQ(DMRCP_GetDevice1(root, 0), root);
    EXPECT_EQ(DMRCP_GetDeviceCount(root), 1);
    DMRCP_DestructUPnPDevice(root);
}

TEST(UpnpDescription, VersionAndBaseRules)
{
    // URLBase replaces the location as the base, so the control URL takes port 8080.
    DMRCP_Device* root = parse(description("<URLBase>http://10.0.0.5:8080</URLBase>", service(kAv1, "ctl")));
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(DMRCP_GetService_AVTransport(root)->ControlURL, "http://10.0.0.5:8080/ctl");
    EXPECT_EQ(DMRCP_GetService(root, kAv2, sizeof kAv2 - 1), nullptr); // version 1 does not serve 2
    DMRCP_DestructUPnPDevice(root);
}

TEST(UpnpDescription, ForeignHostsAndMissingNamesAreRefused)
{
    const std::string cases[] = {
        description("<URLBase>http://10.0.0.9:8080/</URLBase>", service(kAv1, "ctl")),
        description("", service(kAv1, "http://10.0.0.6/ctl")),
        "<root><device><UDN>abc</UDN></device></root>",
        "<root><nodevice/></root>",
        "not xml",
    };
    for (const std::string& text : cases)
        EXPECT_EQ(parse(text), nullptr) << text;
}

TEST(UpnpDescription, EmbeddedRendererAndScpd)
{
    const std::string text =
        "<root><device><deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType><UDN>uuid:root-1</UDN>"
        "<deviceList><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:2</deviceType>"
        "<UDN>uuid:inner-1</UDN><serviceList>" +
        service(kAv1, "c") +
        "</serviceList></device></deviceList>"
        "</device></root>";
    DMRCP_Device* root = parse(text);
    ASSERT_NE(root, nullptr);
    // GetDevice1 with index 0 finds the version 2 MediaRenderer nested in the Basic root.
    DMRCP_Device* renderer = DMRCP_GetDevice1(root, 0);
    ASSERT_NE(renderer, nullptr);
    EXPECT_STREQ(renderer->UDN, "inner-1");
    EXPECT_EQ(renderer->Parent, root);
    EXPECT_EQ(DMRCP_GetDeviceCount(root), 0); // only version 1 types are counted

    DMRCP_Service* av = DMRCP_GetService_AVTransport(renderer);
    std::string scpd = "<?xml version=\"1.0\"?><scpd><actionList><action><name>Play</name></action>"
                       "<action><name>Stop</name></action></actionList><serviceStateTable>"
                       "<stateVariable><name>Volume</name><allowedValueRange><minimum>0</minimum>"
                       "<maximum>100</maximum><step>1</step></allowedValueRange></stateVariable>"
                       "<stateVariable><name>State</name><allowedValueList><allowedValue>A</allowedValue>"
                       "<allowedValue>B</allowedValue></allowedValueList></stateVariable></serviceStateTable></scpd>";
    // State variables are listed in reverse document order, so State comes before Volume, and its
    // allowed values are reversed too, with B first.
    ASSERT_EQ(DMRCP_ProcessSCPD(&scpd[0], static_cast<int>(scpd.size()), av), 0);
    EXPECT_NE(DMRCP_HasAction(av, "Play"), 0);
    // Action lookup matches case exactly.
    EXPECT_EQ(DMRCP_HasAction(av, "play"), 0);
    ASSERT_NE(av->Variables, nullptr);
    EXPECT_STREQ(av->Variables->Name, "State");
    ASSERT_EQ(av->Variables->AllowedValueCount, 2);
    EXPECT_STREQ(av->Variables->AllowedValues[0], "B");
    EXPECT_STREQ(av->Variables->Next->Maximum, "100");

    std::string broken = "<scpd><actionList></scpd>";
    // An unclosed actionList fails with 1 and records 5 in the root's ScpdError.
    EXPECT_EQ(DMRCP_ProcessSCPD(&broken[0], static_cast<int>(broken.size()), av), 1);
    EXPECT_EQ(root->ScpdError, 5);
    DMRCP_DestructUPnPDevice(root);
}
