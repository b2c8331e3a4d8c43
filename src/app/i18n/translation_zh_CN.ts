<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>ControlPanel</name>
    <message>
        <source>Ready</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Screen Mirroring</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video Streaming</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Veylis</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DeviceListDelegate</name>
    <message>
        <source>Disconnect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open administration page</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove from favorites</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add to favorites</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DevicePanel</name>
    <message>
        <source>Find your device here</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No device name matching the search.
Please try another search phrase.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No compatible receiver found.
Please check your network connection and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Favorites is empty.
Add receiver to favorites.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Input IP or hostname</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>EULA</name>
    <message>
        <source>License Agreement</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>End User License Agreement:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FavoriteImportDialog</name>
    <message>
        <source>Please choose file(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Favorite files (*.xml)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LayoutSettingWindow</name>
    <message>
        <source>Top-Left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Top-Right</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bottom-Left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bottom-Right</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Full Screen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto Layout</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MiniPanel</name>
    <message>
        <source>Collapse device list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Expand device list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discover receivers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Favorites</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find in list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto Layout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Full Screen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Mirroring</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unmute</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mute</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ModerationLogin</name>
    <message>
        <source>Moderator Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incorrect password, please try again!!!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is already a moderator logged in.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CANCEL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LOGIN</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ModerationStreamList</name>
    <message>
        <source>Moderator</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Moderator Logout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log out and close the moderator window.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Turn Off Moderation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close the moderator window and turn moderation off.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect All Other Users</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect all users except youself (moderator).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Code: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show Connection Info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DISCONNECT All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LOGOUT</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>NearcueDialog</name>
    <message>
        <source>Detected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CONNECT</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CANCEL</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PasscodeDialog</name>
    <message>
        <source>Please enter the code displayed on 
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incorrect code, please try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Passcode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Incorrect file</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QuickGuideWindow</name>
    <message>
        <source>Reflexon Quick Guide</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share Screen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>choose a receiver from the list and click &quot;CONNECT&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enjoy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>experience how Reflexon makes
 meeting and teaching easy and fun!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingAdvancedPage</name>
    <message>
        <source>Mode:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Duplicate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extend</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>One click connection:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Projection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore Defaults</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingFavoritesPage</name>
    <message>
        <source>Default List:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto Discovery</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Favorites</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Favorite List:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>XML files (*.xml)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingGeneralPage</name>
    <message>
        <source>Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Functions:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow control inputs from receivers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>passcode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Others:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Always On Top</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingHotkeyPage</name>
    <message>
        <source>Play/Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toggle Extended Screen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mute/Unmute</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toggle Full Screen/Auto Layout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Setup Hotkeys</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore Defaults</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingWindow</name>
    <message>
        <source>Preferences</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>General</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Favorites</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hotkey</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please set a 4-digit passcode to access from tablets</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VideoFileDialog</name>
    <message>
        <source>Please choose a video file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video files (*.mp4)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>WarningWindow</name>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The projector is in conference mode. Only the conference admin can assign someone to project.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reflexon</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot find projector. Please check the IP address or Projector name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You have been disconnected from %1. This may have been done by a moderator. If not, please check the status of that device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This is already a moderator %1 from %2 logged in.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The selected receiver is already connected.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot connect to the receiver.
Please check your network configuration and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exceed the maximum number of screens allowed to be projected simultaneously.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Projecting!
Are you sure you want to close this application?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You cannot connect to this device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New version available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A new version of Reflexon (%1) is available. Would you like to download it now?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DOWNLOAD AND UPDATE</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LATER</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You&apos;re up-to-date!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reflexon (%1) is currently the newest version available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Software update failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download completed!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking for updates...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A video driver is required to enable virtual extended display. Would you like to download and install it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An audio driver is required to enable audio projection. Would you like to download and install it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A driver is required to simulate remote USB as local device. Would you like to download and install it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please wait!
Loading USB HID device(s).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading USB HID device(s) failed.
Please check and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please wait!
Removing USB HID device(s).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&quot;Simulate as local USB&quot; will be disabled if multiple device screens are projected simultaneously.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknow error!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do not unplug the USB device. Wait for the USB device installation to complete.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&quot;Simulate as local USB&quot; cannot work since the sender and receiver devices are not on the same subnet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This key combination is used by (%1), continue?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to execute this action.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Action timeout.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The target device does not support this action.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Audio format or codec not supported.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video format or codec not supported.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The target device may not exist or cannot be found.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device busy. Can&apos;t execute the command at this moment.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect to Multiple Devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>One of the devices does not support multiple display. Switch to this device?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Switch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You have selected a second receiver. Would you like to share content to multiple receivers or switch to this receiver?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Multiple</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The receiver has different capabilities than current one. Some functions might be disabled. Continue?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Moderation will be turned off if you want to connect to a second receiver device. Do you want to continue?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video streaming wiil be disabled if you connect to a second receiver device. Do you want to continue?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Moderation and video streaming wiil be disabled if you connect to a second receiver device. Do you want to continue?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A Maximum of 4 Devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If you connect to a 5th receiver device, the 4 currently connected devices will be disconnected. Do you want to continue?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is disconnected. Would you like the audio to be transmitted to %2?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Switch to this projector?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The length of user name could not be larger than 63 characters.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do not ask me again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share your screen?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A companion device asks to share your screen with the receiver at %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t share</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This copy was prepared for the receiver at %1. Connect to it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not now</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Veylis</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Multiple</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
