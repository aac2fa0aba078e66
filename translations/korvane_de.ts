<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CommandLine</name>
    <message>
        <source>Plays wave, MIDI and AVI files.</source>
        <translation>Spielt Wave-, MIDI- und AVI-Dateien ab.</translation>
    </message>
    <message>
        <source>A file to load and play.</source>
        <translation>Eine Datei, die geladen und abgespielt wird.</translation>
    </message>
    <message>
        <source>%1 is a folder: Korvane plays one file at a time.</source>
        <translation>%1 ist ein Ordner: Korvane spielt jeweils eine Datei ab.</translation>
    </message>
    <message>
        <source>%1 does not exist.</source>
        <translation>%1 existiert nicht.</translation>
    </message>
    <message>
        <source>%1 is not a local file: Korvane plays files on this computer only.</source>
        <translation>%1 ist keine lokale Datei: Korvane spielt nur Dateien auf diesem Computer ab.</translation>
    </message>
    <message>
        <source>%1 is not a URI such as file:///home/me/song.wav.</source>
        <translation>%1 ist keine URI wie file:///home/ich/lied.wav.</translation>
    </message>
</context>
<context>
    <name>ErrorReport</name>
    <message>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
</context>
<context>
    <name>GstMediaDevice</name>
    <message>
        <source>%1 cannot be opened: %2</source>
        <translation>%1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>No sound output is available (%1 is not installed), so %2 cannot be played.</source>
        <translation>Keine Tonausgabe verfügbar (%1 ist nicht installiert), daher kann %2 nicht abgespielt werden.</translation>
    </message>
    <message>
        <source>No sound output is available (no audio output is installed), so %1 cannot be played.</source>
        <translation>Keine Tonausgabe verfügbar (keine Audioausgabe installiert), daher kann %1 nicht abgespielt werden.</translation>
    </message>
    <message>
        <source>No sound output is available (neither a sound server nor a sound card answers), so %1 cannot be played.</source>
        <translation>Keine Tonausgabe verfügbar (weder ein Soundserver noch eine Soundkarte antwortet), daher kann %1 nicht abgespielt werden.</translation>
    </message>
    <message>
        <source>No video output is available (%1 is not installed), so %2 cannot be played.</source>
        <translation>Keine Videoausgabe verfügbar (%1 ist nicht installiert), daher kann %2 nicht abgespielt werden.</translation>
    </message>
    <message>
        <source>The video output cannot be built, so %1 cannot be played (%2).</source>
        <translation>Die Videoausgabe kann nicht aufgebaut werden, daher kann %1 nicht abgespielt werden (%2).</translation>
    </message>
    <message>
        <source>The media device cannot start: %1</source>
        <translation>Das Mediengerät kann nicht starten: %1</translation>
    </message>
    <message>
        <source>The media device is not installed (GStreamer&apos;s playbin is missing), so %1 cannot be played.</source>
        <translation>Das Mediengerät ist nicht installiert (playbin von GStreamer fehlt), daher kann %1 nicht abgespielt werden.</translation>
    </message>
    <message>
        <source>The media device did not respond in time while opening %1.</source>
        <translation>Das Mediengerät hat beim Öffnen von %1 nicht rechtzeitig geantwortet.</translation>
    </message>
    <message>
        <source>%1 is not a media file Korvane can play, or it is damaged.</source>
        <translation>%1 ist keine Mediendatei, die Korvane abspielen kann, oder sie ist beschädigt.</translation>
    </message>
    <message>
        <source>No sound output is available, so %1 cannot be played (%2).</source>
        <translation>Keine Tonausgabe verfügbar, daher kann %1 nicht abgespielt werden (%2).</translation>
    </message>
    <message>
        <source>%1 is damaged, or its %2 is of a kind the installed decoder cannot read.</source>
        <translation>%1 ist beschädigt, oder der installierte Decoder kann dieses %2 nicht lesen.</translation>
    </message>
    <message>
        <source>No decoder is installed for %1, so %2 cannot be played.</source>
        <translation>Für %1 ist kein Decoder installiert, daher kann %2 nicht abgespielt werden.</translation>
    </message>
    <message>
        <source>this kind of video</source>
        <translation>diese Art Video</translation>
    </message>
    <message>
        <source>this kind of sound</source>
        <translation>diese Art Ton</translation>
    </message>
    <message>
        <source>this kind of media</source>
        <translation>diese Art Medien</translation>
    </message>
    <message>
        <source>The media device could not open %1.</source>
        <translation>Das Mediengerät konnte %1 nicht öffnen.</translation>
    </message>
    <message>
        <source>No decoder is installed for this kind of media, so %1 cannot be played.</source>
        <translation>Für diese Art Medien ist kein Decoder installiert, daher kann %1 nicht abgespielt werden.</translation>
    </message>
    <message>
        <source>%1 cannot be read (%2).</source>
        <translation>%1 kann nicht gelesen werden (%2).</translation>
    </message>
    <message>
        <source>The media device could not open %1: %2</source>
        <translation>Das Mediengerät konnte %1 nicht öffnen: %2</translation>
    </message>
    <message>
        <source>The sound output went away while %1 played and does not answer now (%2).</source>
        <translation>Die Tonausgabe ist während der Wiedergabe von %1 weggefallen und antwortet jetzt nicht (%2).</translation>
    </message>
    <message>
        <source>The sound server at %1 answers, but the media device cannot reach it (%2), so %3 cannot be played.</source>
        <translation>Der Soundserver unter %1 antwortet, aber das Mediengerät kann ihn nicht erreichen (%2), daher kann %3 nicht abgespielt werden.</translation>
    </message>
    <message>
        <source>%1 is a MIDI file timed in SMPTE frames, which Korvane does not support.</source>
        <translation>%1 ist eine MIDI-Datei mit SMPTE-Zeitbasis, die Korvane nicht unterstützt.</translation>
    </message>
    <message>
        <source>%1 does not play: nothing of it came out for %2 seconds, so it was closed.</source>
        <translation>%1 wird nicht abgespielt: %2 Sekunden lang kam nichts davon heraus, daher wurde sie geschlossen.</translation>
    </message>
</context>
<context>
    <name>MediaControl</name>
    <message>
        <source>No MCI device open</source>
        <translation>Kein MCI-Gerät geöffnet</translation>
    </message>
</context>
<context>
    <name>MediaFile</name>
    <message>
        <source>No file was given to open.</source>
        <translation>Es wurde keine Datei zum Öffnen angegeben.</translation>
    </message>
    <message>
        <source>The file cannot be found: %1</source>
        <translation>Die Datei wurde nicht gefunden: %1</translation>
    </message>
    <message>
        <source>Permission denied: cannot reach %1</source>
        <translation>Zugriff verweigert: %1 ist nicht erreichbar</translation>
    </message>
    <message>
        <source>%1 cannot be opened: %2</source>
        <translation>%1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>%1 is a folder, not a media file.</source>
        <translation>%1 ist ein Ordner, keine Mediendatei.</translation>
    </message>
    <message>
        <source>%1 is not a regular file, so it cannot be played.</source>
        <translation>%1 ist keine gewöhnliche Datei und kann daher nicht abgespielt werden.</translation>
    </message>
    <message>
        <source>Permission denied: cannot read %1</source>
        <translation>Zugriff verweigert: %1 kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>%1 is empty, not a media file Korvane can play.</source>
        <translation>%1 ist leer, keine Mediendatei, die Korvane abspielen kann.</translation>
    </message>
</context>
<context>
    <name>Mpris</name>
    <message>
        <source>No file is loaded.</source>
        <translation>Es ist keine Datei geladen.</translation>
    </message>
</context>
<context>
    <name>PlaybackMonitor</name>
    <message>
        <source>%1m %2s</source>
        <comment>minutes and seconds</comment>
        <translation>%1m %2s</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <comment>elapsed of total time</comment>
        <translation>%1 von %2</translation>
    </message>
</context>
<context>
    <name>QFileDialog</name>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
</context>
<context>
    <name>RemoteMediaDevice</name>
    <message>
        <source>The media device cannot start: %1</source>
        <translation>Das Mediengerät kann nicht starten: %1</translation>
    </message>
    <message>
        <source>The media device cannot start: %1 (%2)</source>
        <translation>Das Mediengerät kann nicht starten: %1 (%2)</translation>
    </message>
    <message>
        <source>The media device stopped responding while %1.</source>
        <translation>Das Mediengerät reagierte nicht mehr beim %1.</translation>
    </message>
    <message>
        <source>The media device crashed while %1.</source>
        <translation>Das Mediengerät ist abgestürzt beim %1.</translation>
    </message>
    <message>
        <source>playing %1</source>
        <translation>Abspielen von %1</translation>
    </message>
    <message>
        <source>%1 was open</source>
        <translation>Offenhalten von %1</translation>
    </message>
    <message>
        <source>The media device is busy, so %1 cannot be opened now.</source>
        <translation>Das Mediengerät ist beschäftigt, daher kann %1 jetzt nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>opening %1</source>
        <translation>Öffnen von %1</translation>
    </message>
    <message>
        <source>The media device could not open %1.</source>
        <translation>Das Mediengerät konnte %1 nicht öffnen.</translation>
    </message>
    <message>
        <source>The media device was closed while it was busy with %1.</source>
        <translation>Das Mediengerät wurde geschlossen, während es mit %1 beschäftigt war.</translation>
    </message>
</context>
<context>
    <name>TAboutbox</name>
    <message>
        <source>About</source>
        <translation>Info</translation>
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
        <translation>Dieses kleine Programm spielt Wave- und MIDI-
Musikdateien und AVI-Videos ab und zeigt die Zeit
nur bei Wave-Dateien an.  Mit dem Schieberegler
springen Sie vor und zurück, bei komplexen MIDI-
Dateien klappt das aber nicht immer!

Soll eine Datei endlos wiederholt werden, 
klicken Sie auf das Kästchen neben dem Pfeil.

   </translation>
    </message>
</context>
<context>
    <name>TIniFile</name>
    <message>
        <source>Unable to write to %1</source>
        <translation>Schreiben nach %1 nicht möglich</translation>
    </message>
</context>
<context>
    <name>TMediaPlayer</name>
    <message>
        <source>Play</source>
        <translation>Abspielen</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Previous</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Player controls</source>
        <translation>Wiedergabesteuerung</translation>
    </message>
</context>
<context>
    <name>Tplayform</name>
    <message>
        <source>Wave files (*.WAV)|*.wav|Midi files (*.MID)|*.mid|Video Files (*.AVI)|*.avi|All Files |*.wav;*.mid;*.avi</source>
        <translation>Wave-Dateien (*.WAV)|*.wav|MIDI-Dateien (*.MID)|*.mid|Videodateien (*.AVI)|*.avi|Alle Dateien |*.wav;*.mid;*.avi</translation>
    </message>
    <message>
        <source>Load file</source>
        <translation>Datei laden</translation>
    </message>
    <message>
        <source>Position</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>Repeat</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Always on top</source>
        <translation>Immer im Vordergrund</translation>
    </message>
    <message>
        <source>Show menu hint</source>
        <translation>Menühinweis zeigen</translation>
    </message>
    <message>
        <source>Right click for Menu</source>
        <translation>Rechtsklick für das Menü</translation>
    </message>
    <message>
        <source>Loading......</source>
        <translation>Lädt......</translation>
    </message>
</context>
</TS>
