<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CommandLine</name>
    <message>
        <source>Plays wave, MIDI and AVI files.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A file to load and play.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is a folder: Korvane plays one file at a time.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 does not exist.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a local file: Korvane plays files on this computer only.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a URI such as file:///home/me/song.wav.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ErrorReport</name>
    <message>
        <source>Unknown error</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>GstMediaDevice</name>
    <message>
        <source>%1 cannot be opened: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No sound output is available (%1 is not installed), so %2 cannot be played.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No sound output is available (no audio output is installed), so %1 cannot be played.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No sound output is available (neither a sound server nor a sound card answers), so %1 cannot be played.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No video output is available (%1 is not installed), so %2 cannot be played.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The video output cannot be built, so %1 cannot be played (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The media device cannot start: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The media device is not installed (GStreamer&apos;s playbin is missing), so %1 cannot be played.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The media device did not respond in time while opening %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a media file Korvane can play, or it is damaged.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No sound output is available, so %1 cannot be played (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is damaged, or its %2 is of a kind the installed decoder cannot read.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No decoder is installed for %1, so %2 cannot be played.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>this kind of video</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>this kind of sound</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>this kind of media</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The media device could not open %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No decoder is installed for this kind of media, so %1 cannot be played.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be read (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The media device could not open %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sound output went away while %1 played and does not answer now (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sound server at %1 answers, but the media device cannot reach it (%2), so %3 cannot be played.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is a MIDI file timed in SMPTE frames, which Korvane does not support.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 does not play: nothing of it came out for %2 seconds, so it was closed.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MediaControl</name>
    <message>
        <source>No MCI device open</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MediaFile</name>
    <message>
        <source>No file was given to open.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file cannot be found: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permission denied: cannot reach %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be opened: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is a folder, not a media file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a regular file, so it cannot be played.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permission denied: cannot read %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is empty, not a media file Korvane can play.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Mpris</name>
    <message>
        <source>No file is loaded.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PlaybackMonitor</name>
    <message>
        <source>%1m %2s</source>
        <comment>minutes and seconds</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <comment>elapsed of total time</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QFileDialog</name>
    <message>
        <source>Open</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RemoteMediaDevice</name>
    <message>
        <source>The media device cannot start: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The media device cannot start: %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The media device stopped responding while %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The media device crashed while %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>playing %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 was open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The media device is busy, so %1 cannot be opened now.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>opening %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The media device could not open %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The media device was closed while it was busy with %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TAboutbox</name>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This little application will play wave and MIDI 
music files and AVI videos, showing timing for
wave files only.  The slider will allow you to
move back and forward, but with complex MIDI
files may not always behave!

If you want a particular file to repeat indefinitely, 
click the check box next to the arrow.

   </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TIniFile</name>
    <message>
        <source>Unable to write to %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TMediaPlayer</name>
    <message>
        <source>Play</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Player controls</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Tplayform</name>
    <message>
        <source>Wave files (*.WAV)|*.wav|Midi files (*.MID)|*.mid|Video Files (*.AVI)|*.avi|All Files |*.wav;*.mid;*.avi</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Load file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Position</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repeat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Always on top</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show menu hint</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Right click for Menu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading......</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
