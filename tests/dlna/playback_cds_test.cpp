/*
 * Tests the content-directory object model in both directions. DIDL-Lite text is parsed with the
 * UPnP XML parser and read into a reference-counted MediaObject, and objects built in code are
 * written back to DIDL-Lite under a filter bit mask. The Read helper wraps a body in a DIDL-Lite
 * root that binds the dc, upnp and dlna prefixes, so each test supplies only an item or container.
 * Objects are held by ObjectPtr, whose deleter drops one reference instead of deleting. The reader
 * is checked for class parsing, resource attributes and strict versus lenient input. The writer is
 * checked for exact output, escaping, error codes and namespace binding, and the filter helpers
 * for conversions between comma-separated names and masks.
 */
#include "dlna/cds/CdsObject.h"
#include "dlna/cds/CdsToDidl.h"
#include "dlna/cds/DidlToCds.h"
#include "dlna/upnp/ILibXml.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

struct ObjectReleaser
{
    // A MediaObject's lifetime is reference counted, so the smart pointer releases a reference
    // rather than calling delete.
    void operator()(MediaObject* o) const { CDS_ObjRef_Release(o); }
};
using ObjectPtr = std::unique_ptr<MediaObject, ObjectReleaser>;

// Binds the default DIDL-Lite namespace and the dc, upnp and dlna prefixes that the test bodies
// use.
const char kEnvelope[] = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                         "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
                         "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";

// Parses a DIDL-Lite document and reads its first item or container.
ObjectPtr Read(const std::string& body, int strict = 0)
{
    // The parser is handed a writable copy with a trailing NUL, while the length passed excludes
    // that NUL.
    std::string text = kEnvelope + body + "</DIDL-Lite>";
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    ILibXMLNode* root = ILibParseXML(buffer.data(), 0, static_cast<int>(text.size()));
    // A parse or link failure gives a null object, the same result the tests expect for input the
    // reader rejects.
    if (!root || ILibProcessXMLNodeList(root) != 0) {
        ILibDestructXMLNodeList(root);
        return nullptr;
    }
    // Built before deserializing so that element prefixes can be resolved against the declarations
    // on the root.
    ILibXML_BuildNamespaceLookupTable(root);
    MediaObject* object = nullptr;
    // Names compare by local part only, so the first start tag named item or container is read
    // whatever its prefix. The flag passed next tells the reader which of the two it is.
    for (ILibXMLNode* node = root; node; node = node->Next) {
        bool item = node->NameLength == 4 && strncmp(node->Name, "item", 4) == 0;
        bool container = node->NameLength == 9 && strncmp(node->Name, "container", 9) == 0;
        if (node->StartTag != 0 && (item || container)) {
            ILibXMLAttribute* attributes = ILibGetXMLAttributes(node);
            object = CDS_DeserializeDidlToObjectEx(node, attributes, item ? 1 : 0, nullptr, nullptr, strict);
            // The attribute list is freed right after the object is read, and the node list just
            // before returning; only the object is handed back.
            ILibDestructXMLAttributeList(attributes);
            break;
        }
    }
    ILibDestructXMLNodeList(root);
    return ObjectPtr(object);
}

ObjectPtr ReadItem(const std::string& inner, int strict = 0)
{
    // Wraps the given children in an item with id 1, parentID 0 and restricted set to 1.
    return Read("<item id=\"1\" parentID=\"0\" restricted=\"1\">" + inner + "</item>", strict);
}

TEST(DlnaCds, ClassTexts)
{
    struct Row
    {
        const char* text;
        int type, major, minor1;
    };
    // Each row gives the type, major and first minor expected from the packed class. Items give
    // type 2 and containers 1, the upper-case prefix is accepted, and an unknown last segment
    // leaves minor1 at 0 instead of failing.
    const Row rows[] = {
        {"object.item.videoItem.movie", 2, 12, 10},
        {"object.item.audioItem.musicTrack", 2, 8, 8},
        {"object.item", 2, 0, 0},
        {"OBJECT.CONTAINER.album.photoAlbum", 1, 1, 2},
        {"object.item.videoItem.nothing", 2, 12, 0},
    };
    for (const Row& row : rows) {
        ObjectPtr o = ReadItem(std::string("<upnp:class>") + row.text + "</upnp:class>");
        ASSERT_TRUE(o) << row.text;
        EXPECT_EQ(CDS_ClassObjectType(o->MediaClass), static_cast<uint32_t>(row.type)) << row.text;
        EXPECT_EQ(CDS_ClassMajor(o->MediaClass), static_cast<uint32_t>(row.major)) << row.text;
        EXPECT_EQ(CDS_ClassMinor1(o->MediaClass), static_cast<uint32_t>(row.minor1)) << row.text;
    }
    // An unknown class directly below object fails the whole read.
    EXPECT_FALSE(ReadItem("<upnp:class>object.thing</upnp:class>"));
}

TEST(DlnaCds, ReadsResources)
{
    // The resolution accepts an upper-case X, a size above 32 bits is kept whole, and the escaped
    // ampersands in the title and URL come back unescaped.
    ObjectPtr o =
        ReadItem("<dc:title>A &amp; B</dc:title><upnp:class>object.item.videoItem</upnp:class>"
                 "<res protocolInfo=\"http-get:*:video/mp4:*\" resolution=\"640X480\" duration=\"1:02:03.456\""
                 " nrAudioChannels=\"2\" sampleFrequency=\"44100\" size=\"5000000000\">http://h/a?x=1&amp;y=2</res>"
                 "<res resolution=\"1920x1080\" duration=\"62\"/>");
    ASSERT_TRUE(o);
    EXPECT_EQ(*o->Title, "A & B");
    EXPECT_EQ(*o->ID, "1");
    ASSERT_EQ(o->Resources.size(), 2u);
    const MediaResource& a = o->Resources[0];
    EXPECT_EQ(*a.ProtocolInfo, "http-get:*:video/mp4:*");
    EXPECT_EQ(a.ResolutionX, 640);
    EXPECT_EQ(a.ResolutionY, 480);
    // "1:02:03.456" is 1*3600 + 2*60 + 3 = 3723 seconds; the fraction is dropped.
    EXPECT_EQ(a.Duration, 3723);
    EXPECT_EQ(a.NrAudioChannels, 2);
    EXPECT_EQ(a.SampleFrequency, 44100);
    EXPECT_EQ(a.Size, 5000000000LL);
    EXPECT_EQ(*a.Value, "http://h/a?x=1&y=2");
    EXPECT_EQ(o->Resources[1].ResolutionX, 1920);
    // A bare "62" without colons reads as 0, and a self-closed res has no value.
    EXPECT_EQ(o->Resources[1].Duration, 0);
    EXPECT_FALSE(o->Resources[1].Value);
}

TEST(DlnaCds, ReaderFailuresAndLeniency)
{
    const std::string audio = "<upnp:class>object.item.audioItem.musicTrack</upnp:class>";
    // An empty genre, an empty album, an unparsable date and an unknown storage medium each reject
    // the item; the lower-case medium name "hdd" is accepted.
    EXPECT_FALSE(ReadItem(audio + "<upnp:genre></upnp:genre>"));
    EXPECT_FALSE(ReadItem(audio + "<upnp:album></upnp:album>"));
    EXPECT_FALSE(ReadItem(audio + "<dc:date>yesterday</dc:date>"));
    EXPECT_FALSE(ReadItem(audio + "<upnp:storageMedium>FLOPPY</upnp:storageMedium>"));
    EXPECT_TRUE(ReadItem(audio + "<upnp:storageMedium>hdd</upnp:storageMedium>"));
    // A genre in another namespace is not a genre.
    EXPECT_TRUE(ReadItem(audio + "<dc:genre></dc:genre>"));

    // A missing title is not an error; Title simply stays empty.
    ObjectPtr noTitle = ReadItem(audio);
    ASSERT_TRUE(noTitle);
    EXPECT_FALSE(noTitle->Title);

    // An item without id or parentID is still read. The lenient reader accepts a non-numeric
    // restricted value, and "nope" leaves the flag clear, while strict 1 rejects it.
    EXPECT_TRUE(Read("<item restricted=\"yes\"><upnp:class>object.item</upnp:class></item>"));
    EXPECT_FALSE(Read("<item restricted=\"yes\"><upnp:class>object.item</upnp:class></item>", 1));
    ObjectPtr lenient = Read("<item restricted=\"nope\"><upnp:class>object.item</upnp:class></item>");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->Flags & CDS_OBJPROP_FLAGS_RESTRICTED, 0u);
}

TEST(DlnaCds, CountsAreNotLimitedTo8Bits)
{
    std::string body = "<upnp:class>object.item.audioItem.musicTrack</upnp:class>";
    // 300 genres exceed the 255 an 8-bit count could hold, so both the reader and the writer must
    // keep the last one.
    for (int i = 0; i < 300; ++i)
        body += "<upnp:genre>g" + std::to_string(i) + "</upnp:genre>";
    ObjectPtr o = ReadItem(body);
    ASSERT_TRUE(o);
    ASSERT_EQ(o->Genres.size(), 300u);
    EXPECT_EQ(o->Genres[299], "g299");
    int length = 0;
    std::string didl = CDS_SerializeObjectToDidlUnescaped(o.get(), 0, CdsFilter_Genre, 0, &length);
    EXPECT_NE(didl.find("<upnp:genre>g299</upnp:genre>"), std::string::npos);
}

MediaObject* VideoClip()
{
    // Returns an object holding one reference for the caller, with one resource of 125 seconds and
    // 1000 bytes. Its class packs item, video and minor 10, which the writer names
    // object.item.videoItem.movie.
    MediaObject* o = CDS_AllocateObject();
    o->ID = "12";
    o->ParentID = "3";
    o->Title = "Clip";
    o->Flags = CDS_OBJPROP_FLAGS_RESTRICTED;
    o->MediaClass = CDS_MakeClass(CDS_OBJECT_TYPE_ITEM, CDS_MAJOR_VIDEOITEM, 10);
    MediaResource res = CDS_AllocateResource();
    res.ProtocolInfo = "http-get:*:video/mp4:*";
    res.Duration = 125;
    res.Size = 1000;
    res.Value = "http://10.0.0.1:1041/a.mp4";
    o->Resources.push_back(res);
    return o;
}

TEST(DlnaCds, WriterMatchesTheReferenceItem)
{
    ObjectPtr o(VideoClip());
    int length = 0;
    // The fourth argument 1 adds the DIDL-Lite root with its namespace declarations. The filter
    // chooses the optional res attributes, so only duration and size are written beside
    // protocolInfo.
    std::string text = CDS_SerializeObjectToDidlUnescaped(
        o.get(), 0, CdsFilter_Res | CdsFilter_ResDuration | CdsFilter_ResSize, 1, &length);
    // Duration 125 is written as 0:02:05.000, that is 2*60 + 5 seconds with milliseconds, and each
    // element starts on a CRLF.
    EXPECT_EQ(text,
              "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
              "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
              "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\">"
              "\r\n<item id=\"12\" parentID=\"3\" restricted=\"1\">"
              "\r\n<dc:title>Clip</dc:title>"
              "\r\n<upnp:class>object.item.videoItem.movie</upnp:class>"
              "\r\n<res protocolInfo=\"http-get:*:video/mp4:*\" duration=\"0:02:05.000\" size=\"1000\">"
              "http://10.0.0.1:1041/a.mp4</res>"
              "\r\n</item>"
              "\r\n</DIDL-Lite>");
    // The out length matches the size of the returned text.
    EXPECT_EQ(length, static_cast<int>(text.size()));
}

TEST(DlnaCds, WriterEscapesEveryValue)
{
    ObjectPtr o(VideoClip());
    o->Title = "<b>\"Tom\" & 'Jerry'</b>";
    o->ID = "a\"b";
    o->Resources[0].Value = "http://h/x?a=1&b=<2>";
    // With the second argument 0, the markup itself is escaped and the already escaped values are
    // escaped again, as the &amp;lt; sequences show. With 1, the expected attribute shows a single
    // level of escaping.
    std::string twice = CDS_SerializeObjectToDidl(o.get(), 0, CdsFilter_Res, 0, nullptr);
    EXPECT_NE(
        twice.find("&lt;dc:title&gt;&amp;lt;b&amp;gt;&amp;quot;Tom&amp;quot; &amp;amp; &amp;apos;Jerry&amp;apos;"),
        std::string::npos);
    std::string once = CDS_SerializeObjectToDidl(o.get(), 1, CdsFilter_Res, 0, nullptr);
    EXPECT_NE(once.find("id=&quot;a&quot;b&quot;"), std::string::npos);
    // Once unescaped, the text parses back to the same values.
    std::string plain = CDS_SerializeObjectToDidlUnescaped(o.get(), 0, CdsFilter_Res, 0, nullptr);
    ObjectPtr back = Read(plain);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->Title, *o->Title);
    EXPECT_EQ(*back->ID, *o->ID);
    EXPECT_EQ(*back->Resources[0].Value, *o->Resources[0].Value);
}

TEST(DlnaCds, WriterRefusesBadClasses)
{
    struct Row
    {
        uint32_t mediaClass;
        int error;
    };
    // On a bad class the writer returns an empty string and puts the error code in the length
    // out-parameter. The rows cover class 0, object type 3, major 13 and minor1 15.
    const Row rows[] = {
        {0, CDS_ERROR_CLASS_ZERO},
        {CDS_MakeClass(3, 0, 0), CDS_ERROR_OBJECT_TYPE},
        {CDS_MakeClass(2, 13, 0), CDS_ERROR_MAJOR},
        {CDS_MakeClass(2, 1, 15), CDS_ERROR_MINOR1},
    };
    for (const Row& row : rows) {
        ObjectPtr o(CDS_AllocateObject());
        o->MediaClass = row.mediaClass;
        int length = 0;
        EXPECT_EQ(CDS_SerializeObjectToDidl(o.get(), 0, CdsFilter_All, 1, &length), "");
        EXPECT_EQ(length, row.error);
    }
}

TEST(DlnaCds, TunerContainerBindsTheDlnaPrefix)
{
    ObjectPtr o(CDS_AllocateObject());
    o->MediaClass = CDS_MakeClass(CDS_OBJECT_TYPE_CONTAINER, 5, 0);
    o->Title = "Tuner";
    o->IsTunerContainer = 1;
    // Filter 0 writes no optional properties; the tuner flag makes the writer bind the dlna prefix
    // on the root.
    std::string text = CDS_SerializeObjectToDidlUnescaped(o.get(), 0, 0, 1, nullptr);
    EXPECT_NE(text.find("xmlns:dlna="), std::string::npos);
    ObjectPtr back =
        Read(text.substr(text.find("<container")).substr(0, text.find("</container>") - text.find("<container") + 12));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->IsTunerContainer, 1);
}

TEST(DlnaCds, RefCountCloneAndFilters)
{
    MediaObject* o = VideoClip();
    o->Genres = {"a", "", "c"};
    // An Add followed by a Release brings ReservedRefCount back to 0, and the object is still used
    // for the clone below.
    CDS_ObjRef_Add(o);
    CDS_ObjRef_Release(o);
    EXPECT_EQ(o->ReservedRefCount, 0);
    ObjectPtr clone(CDS_CloneMediaObject(o));
    // Drops the caller's reference to the original; the clone is checked afterwards, including the
    // empty middle genre.
    CDS_ObjRef_Release(o);
    ASSERT_TRUE(clone);
    EXPECT_EQ(*clone->Title, "Clip");
    EXPECT_EQ(clone->Genres, (std::vector<std::string>{"a", "", "c"}));
    ASSERT_EQ(clone->Resources.size(), 1u);
    EXPECT_EQ(clone->Resources[0].Duration, 125);
    EXPECT_EQ(CDS_CloneMediaObject(nullptr), nullptr);

    // Names are separated by commas with optional spaces. dc:title, unknown names and an empty
    // string add no bits, and "*" yields a fixed mask.
    EXPECT_EQ(CDS_ConvertCsvStringToBitString("res@size, dc:date"), CdsFilter_Res | CdsFilter_ResSize | CdsFilter_Date);
    EXPECT_EQ(CDS_ConvertCsvStringToBitString("*"), 0xDFFFFFFFu);
    EXPECT_EQ(CDS_ConvertCsvStringToBitString("dc:title"), 0u);
    EXPECT_EQ(CDS_ConvertCsvStringToBitString("container@childCount,xyz,upnp:genre"),
              CdsFilter_ChildCount | CdsFilter_Genre);
    EXPECT_EQ(CDS_ConvertCsvStringToBitString(""), 0u);
    // "dc:title,dc:creator,res" is 8+1+10+1+3 = 23 characters, which is the length reported for
    // the same mask.
    EXPECT_EQ(CDS_ConvertBitStringToCsvString(0x21), "dc:title,dc:creator,res");
    EXPECT_EQ(CDS_GetCsvLengthFromBitString(0x21), 23);
    EXPECT_EQ(CDS_FilterContainsDlnaElements(CdsFilter_ResTrackTotal), 1);
    EXPECT_EQ(CDS_FilterContainsDlnaElements(CdsFilter_Res), 0);
}

} // namespace
