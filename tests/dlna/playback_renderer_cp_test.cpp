/*
 * Tests the renderer control point's event parsers and number helpers on a bare AVRenderer, with
 * no network. LastChange builds the escaped Event document the way it arrives in a UPnP event.
 * Each test passes that text to RCP_ProcessAVTEvent or RCP_ProcessRCSEvent and then reads the
 * renderer's embedded Connection. The parsers return false for another instance, unknown names,
 * broken XML and metadata too short for an item. Volume scaling, seek-target formatting and the
 * play-state and play-mode lookups are checked last.
 */
#include "dlna/control/RendererCP.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{

// A LastChange value as it arrives: the Event document, escaped once.
std::string LastChange(const std::string& inner, const char* ns = "urn:schemas-upnp-org:metadata-1-0/AVT/")
{
    // Escapes &, <, > and " once. An &amp; already written in inner becomes &amp;amp;, so after
    // unescaping and XML decoding the parser sees a plain &.
    std::string event =
        std::string("<Event xmlns=\"") + ns + "\"><InstanceID val=\"0\">" + inner + "</InstanceID></Event>";
    std::string escaped;
    for (char c : event) {
        switch (c) {
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '&':
            escaped += "&amp;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

TEST(DlnaRendererCP, TransportEvents)
{
    AVRenderer renderer;
    // ERROR_OCCURRED is among the allowed status values, so the status event below is taken.
    renderer.TransportStatusValues = {"OK", "ERROR_OCCURRED"};
    AVRendererConnection& c = renderer.Connection;
    EXPECT_TRUE(RCP_ProcessAVTEvent(renderer, LastChange("<TransportState val=\"PAUSED_PLAYBACK\"/>")));
    EXPECT_EQ(c.TransportState, 2);
    EXPECT_TRUE(RCP_ProcessAVTEvent(
        renderer,
        LastChange("<TransportState val=\"PLAYING\"/><TransportStatus val=\"ERROR_OCCURRED\"/>"
                   "<AVTransportURI val=\"http://h/a?b=1&amp;c=2\"/><CurrentPlayMode val=\"ODD\"/>")));
    // PLAYING is state index 0, and PAUSED_PLAYBACK above is 2.
    EXPECT_EQ(c.TransportState, 0);
    EXPECT_EQ(c.TransportStatus, "ERROR_OCCURRED");
    EXPECT_EQ(c.AVTransportURI, "http://h/a?b=1&c=2");
    // An unknown play mode is stored as the high bit, 0x80000000.
    EXPECT_EQ(c.CurrentPlayMode, 0x80000000u);

    struct Row
    {
        const char* value;
        int duration;
    };
    // A renderer's numbers beyond int are no duration (they once overflowed).
    const Row rows[] = {{"1:00:00", 3600},
                        {"NOT_IMPLEMENTED", 3600},
                        {"0:03:25.500", 205},
                        {"125", 0},
                        {"596523:14:07", INT_MAX},
                        {"596523:14:08", 0},
                        {"0:01000000000000000000:00", 0},
                        {"-596523:-14:-09", 0}};
    for (const Row& row : rows) {
        RCP_ProcessAVTEvent(renderer, LastChange(std::string("<CurrentTrackDuration val=\"") + row.value + "\"/>"));
        EXPECT_EQ(c.TrackDuration, row.duration) << row.value;
    }
    // Another instance, unknown names and broken XML change nothing.
    EXPECT_FALSE(RCP_ProcessAVTEvent(renderer,
                                     "&lt;Event&gt;&lt;InstanceID val=&quot;1&quot;&gt;&lt;TransportState "
                                     "val=&quot;STOPPED&quot;/&gt;&lt;/InstanceID&gt;&lt;/Event&gt;"));
    EXPECT_FALSE(RCP_ProcessAVTEvent(renderer, LastChange("<Brightness val=\"3\"/>")));
    // Truncated XML is rejected, and the state stays at the earlier 0.
    EXPECT_FALSE(RCP_ProcessAVTEvent(renderer, "&lt;Event&gt;&lt;InstanceID"));
    EXPECT_EQ(c.TransportState, 0);
}

TEST(DlnaRendererCP, TrackMetadataEvent)
{
    AVRenderer renderer;
    std::string didl =
        "&lt;DIDL-Lite xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot; "
        "xmlns:dc=&quot;http://purl.org/dc/elements/1.1/&quot; "
        "xmlns:upnp=&quot;urn:schemas-upnp-org:metadata-1-0/upnp/&quot;&gt;&lt;item id=&quot;7&quot;&gt;"
        "&lt;dc:title&gt;Song&lt;/dc:title&gt;&lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;"
        "&lt;/item&gt;&lt;/DIDL-Lite&gt;";
    // The DIDL-Lite is already escaped inside the attribute, and LastChange escapes the whole
    // Event once more.
    EXPECT_TRUE(RCP_ProcessAVTEvent(renderer, LastChange("<CurrentTrackMetaData val=\"" + didl + "\"/>")));
    ASSERT_NE(renderer.Connection.TrackMetaData, nullptr);
    EXPECT_EQ(*renderer.Connection.TrackMetaData->Title, "Song");
    // Too short for an item: the old metadata goes all the same.
    EXPECT_FALSE(RCP_ProcessAVTEvent(renderer, LastChange("<CurrentTrackMetaData val=\"NOT_IMPLEMENTED\"/>")));
    EXPECT_EQ(renderer.Connection.TrackMetaData, nullptr);
}

TEST(DlnaRendererCP, RenderingEvents)
{
    AVRenderer renderer;
    renderer.MinVolume = 0;
    // With MaxVolume 30, an event value of 15 is stored as 15 × 100 / 30 = 50 percent.
    renderer.MaxVolume = 30;
    AVRendererConnection& c = renderer.Connection;
    c.Channels = {"Master", "LF"};
    c.Volumes = {0, 0};
    c.Mutes = {0, 0};
    const char* rcs = "urn:schemas-upnp-org:metadata-1-0/RCS/";
    EXPECT_TRUE(RCP_ProcessRCSEvent(renderer, LastChange("<Volume channel=\"Master\" val=\"15\"/>", rcs)));
    EXPECT_EQ(c.Volumes[0], 50);
    struct Row
    {
        const char* val;
        int mute;
    };
    // true, 1 and yes mean muted, while "on" reads as 0. The attribute is written as Channel, with
    // a capital C, and still matches.
    const Row rows[] = {{"true", 1}, {"0", 0}, {"yes", 1}, {"on", 0}};
    for (const Row& row : rows) {
        EXPECT_TRUE(RCP_ProcessRCSEvent(
            renderer, LastChange(std::string("<Mute Channel=\"LF\" val=\"") + row.val + "\"/>", rcs)));
        EXPECT_EQ(c.Mutes[1], row.mute) << row.val;
    }
    // RF is not one of the connection's channels, so the event is refused.
    EXPECT_FALSE(RCP_ProcessRCSEvent(renderer, LastChange("<Mute channel=\"RF\" val=\"1\"/>", rcs)));
}

TEST(DlnaRendererCP, VolumeSeekAndTables)
{
    // Maps a value in [min, max] to 0 to 100: (15 − 0) × 100 / 30 = 50. Equal min and max give 0.
    EXPECT_EQ(RCP_VolumePercent(37, 0, 100), 37);
    EXPECT_EQ(RCP_VolumePercent(15, 0, 30), 50);
    EXPECT_EQ(RCP_VolumePercent(15, 20, 20), 0);
    EXPECT_EQ(RCP_DesiredVolume(50, 0, 100), 50);
    // The renderer's minimum is part of the value it is sent.
    EXPECT_EQ(RCP_DesiredVolume(50, 10, 60), 35);
    EXPECT_EQ(RCP_DesiredVolume(-5, 10, 60), 10);
    EXPECT_EQ(RCP_DesiredVolume(100, 5, 5), 5);
    // 3725 s is 1 h, 2 min and 5 s, written with two digits per field.
    EXPECT_EQ(RCP_SeekTarget(3725), "01:02:05");
    EXPECT_EQ(RCP_PlayStateIndex("NO_MEDIA_PRESENT"), 5);
    // The lookup is case sensitive, so lower-case "playing" gives -1.
    EXPECT_EQ(RCP_PlayStateIndex("playing"), -1);
    EXPECT_EQ(RCP_PlayModeBit("REPEAT_ONE"), 4u);
}

} // namespace
