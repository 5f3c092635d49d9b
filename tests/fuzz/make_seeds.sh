#!/usr/bin/env bash
# Remakes the fuzz targets' seeds (tests/fuzz/TARGET/seeds/) from files that
# the project's own programs make: a disk of the disk generator and its
# backup into a recording, a backup captured from the DVR simulator, the
# settings files of orvaconfig, the built language files. Run from the
# checkout after a build (build/bin); the seeds are kept in the tree.
# Usage: tests/fuzz/make_seeds.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="$PWD/build/bin"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export TZ=UTC XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" ORVA_DATA_DIR="$work/data/oRVA" \
  ORVA_REGISTRY_DIR="$work/reg" ORVA_INSTALL_DIR="$bin/" XDG_RUNTIME_DIR="$work" ORVA_VOLUME_TAG=5a17c0de
seeds() { rm -rf "tests/fuzz/$1/seeds"; mkdir -p "tests/fuzz/$1/seeds"; echo "tests/fuzz/$1/seeds"; }

# A disk of two seconds, one QCIF channel at two pictures a second, both layouts.
for layout in 1 2; do
  "$bin/dvrdiskgen" --out "$work/disk$layout" --segment 2024-01-15T10:00:00,2 --channels 1 --fps 2 \
    --size 176x144 --layout "$layout" --file-minutes 1 >/dev/null
done
# Its backup: a recording of two seconds.
"$bin/dvrdisk" --root "$work/disk1" --backup 2024-01-15T10:00:00 2024-01-15T10:00:02 --channels 1 \
  --out "$work/rvw" >/dev/null
rvw=$(ls "$work"/rvw/*.rvw | head -1)

# The whole disk (a three-second one of two channels with sound, both
# layouts): index, stream, sound index, sound stream and day file, played
# forward, stepped backward and backed up.
for layout in 1 2; do
  "$bin/dvrdiskgen" --out "$work/walk$layout" --segment 2024-01-15T10:00:00,3 --channels 2 --fps 2 \
    --size 176x144 --layout "$layout" --file-minutes 1 >/dev/null
done
python3 - "$work" "$(seeds fuzz_disk_walk)" <<'PY'
import glob, os, struct, sys
work, out = sys.argv[1:3]
def part(b): return struct.pack('<H', len(b)) + b
def first(pattern): return open(sorted(glob.glob(pattern))[0], 'rb').read()
for layout in (1, 2):
    d = os.path.join(work, 'walk%d' % layout)
    files = (part(first(d + '/DA*/IMG*.ID%s' % ('X' if layout == 1 else '2'))) + part(first(d + '/DA*/IMG*.264')) +
             part(first(d + '/SN*/SND*.AID')) + part(first(d + '/SN*/SND*.ADO')) + first(d + '/DLFILES/DL*'))
    one = layout - 1
    for steer, name in ((0x10 | one, 'backup'), (0x0C | one, 'step-backward'), (0x02 | one, 'play-one-channel')):
        open(os.path.join(out, 'layout%d-%s' % (layout, name)), 'wb').write(bytes([steer]) + files)
PY

python3 - "$work" "$rvw" "$(seeds fuzz_rvw)" "$(seeds fuzz_disk)" <<'PY'
import glob, os, struct, sys
work, rvw, out_rvw, out_disk = sys.argv[1:5]
data = open(rvw, 'rb').read()
# Steer byte: reading as rvw2avi does, and skipping damage backward as the player does.
for steer, name in ((0, 'recording'), (5, 'recording-skipping-backward'), (2, 'recording-key-frames')):
    open(os.path.join(out_rvw, name), 'wb').write(bytes([steer]) + data)
def part(b): return struct.pack('<H', len(b)) + b
def first(pattern): return open(sorted(glob.glob(pattern))[0], 'rb').read()
for layout, steer in ((1, 0x00), (2, 0x40)):
    d = os.path.join(work, 'disk%d' % layout)
    idx = first(d + '/DA*/IMG*.ID%s' % ('X' if layout == 1 else '2'))
    open(os.path.join(out_disk, 'video-layout%d' % layout), 'wb').write(bytes([steer]) + part(idx) + first(d + '/DA*/IMG*.264'))
d = os.path.join(work, 'disk1')
open(os.path.join(out_disk, 'audio'), 'wb').write(bytes([0x80]) + part(first(d + '/SN*/SND*.AID')) + first(d + '/SN*/SND*.ADO'))
PY

# A backup of two seconds as the simulator sends it: the answer, the
# commands, the packets and the end mark, captured from the link.
"$bin/dvrsim" --port 0 --channels 4 --fps 2 --size 176x144 >"$work/sim.out" 2>&1 &
for _ in $(seq 50); do grep -q "listening on" "$work/sim.out" && break; sleep 0.1; done
port=$(grep -o "127.0.0.1:[0-9]*" "$work/sim.out" | head -1 | cut -d: -f2)
python3 - "$port" "$(seeds fuzz_backup)" <<'PY'
import base64, socket, struct, sys
port, out = int(sys.argv[1]), sys.argv[2]
def qcm(code, sub=0, param=0, payload=b''):
    return b'QCM\xff' + struct.pack('<I', 16 + len(payload))[:3] + b'\x00' + struct.pack('<HBBi', code, sub, 0, param) + payload
s = socket.create_connection(('127.0.0.1', port))
s.sendall(b'GET /uselink?tavdvr& HTTP/1.1\r\nAuthorization: Basic ' + base64.b64encode(b'admin:') + b'\r\n\r\n')
got = b''
s.settimeout(5)
def packets(buf):
    at = buf.find(b'\r\n\r\n') + 4
    while at + 8 <= len(buf):
        n = buf[at + 4] | buf[at + 5] << 8 | buf[at + 6] << 16
        if n < 8 or at + n > len(buf): break
        yield buf[at:at + n]
        at += n
start = 1715335200  # 2024-05-10 10:00:00
sent = set()
while True:
    chunk = s.recv(65536)
    if not chunk: break
    got += chunk
    if b'\r\n\r\n' not in got: continue
    codes = [struct.unpack_from('<H', p, 8)[0] for p in packets(got) if p[:3] == b'QCM']
    if 0xA2A2 in codes and 1 not in sent:
        s.sendall(qcm(0x0101, 13) + qcm(0x7171, 3)); sent.add(1)
    if 0x7272 in codes and 2 not in sent:
        s.sendall(qcm(0x7575, 0, 0xF)); sent.add(2)
    if 0x7676 in codes and 3 not in sent:
        s.sendall(qcm(0x7777, 0, 0xF)); sent.add(3)
    if 0x7878 in codes and 4 not in sent:
        s.sendall(qcm(0x9393, 0, 0, struct.pack('<III', 0, start, start + 2))); sent.add(4)
    if any(p[:3] == b'QJF' for p in packets(got)): break
open(out + '/backup', 'wb').write(b'\x00' + got)
open(out + '/backup-in-small-pieces', 'wb').write(b'\x80' + got)
PY
# The DVR's settings and device information as the command link brings them.
python3 - "$port" "$(seeds fuzz_settings)" <<'PY'
import base64, socket, struct, sys
port, out = int(sys.argv[1]), sys.argv[2]
def qcm(code, sub=0, param=0):
    return b'QCM\xff' + struct.pack('<I', 16)[:3] + b'\x00' + struct.pack('<HBBi', code, sub, 0, param)
s = socket.create_connection(('127.0.0.1', port))
s.settimeout(5)
s.sendall(b'GET /uselink?tavdvr& HTTP/1.1\r\nAuthorization: Basic ' + base64.b64encode(b'admin:') + b'\r\n\r\n')
got = b''
asked = False
kept = []
while len(kept) < 12:
    try:
        chunk = s.recv(65536)
    except socket.timeout:
        break
    if not chunk: break
    got += chunk
    if b'\r\n\r\n' not in got: continue
    at = got.find(b'\r\n\r\n') + 4
    while at + 16 <= len(got):
        n = got[at + 4] | got[at + 5] << 8 | got[at + 6] << 16
        if n < 8 or at + n > len(got): break
        p = got[at:at + n]
        code = struct.unpack_from('<H', p, 8)[0] if p[:3] == b'QCM' else 0
        if code == 0xA2A2 and not asked:
            s.sendall(qcm(0xB7B7) + qcm(0x0101, 0) + qcm(0x0101, 253) + qcm(0x0101, 254) + qcm(0x0101, 255))
            asked = True
        if code not in (0, 0xA2A2) and p not in kept: kept.append(p)
        at += n
    got = got[:got.find(b'\r\n\r\n') + 4] + got[at:]
for i, p in enumerate(kept):
    open('%s/answer-%d' % (out, i), 'wb').write(b'\x04\x00' + p)
    code = struct.unpack_from('<H', p, 8)[0]
    if code == 0x4242:
        open('%s/section-%d' % (out, i), 'wb').write(b'\x01' + p[10:11] + p[16:])
    elif code == 0xB8B8:
        open('%s/items' % out, 'wb').write(b'\x00\x00' + p[16:])
    elif code == 0x0202:
        open('%s/device-info-%d' % (out, i), 'wb').write(b'\x03' + p[10:11] + p[12:16] + p[16:])
PY
kill %1 2>/dev/null || true

# Settings: the DVR and group lists, the registry hive, a recording's side
# file as the recorder writes it, and the built language files.
"$bin/orvaconfig" --dvr-add Gate 10.0.0.5 80 admin secret 4 --hq >/dev/null
"$bin/orvaconfig" --dvr-add Yard 10.0.0.6 8000 guard word 16 >/dev/null
"$bin/orvaconfig" --group-add Front >/dev/null
"$bin/orvaconfig" --option 'Option\AutoUpgrade=1' >/dev/null
python3 - "$work" "$bin" "$(seeds fuzz_ini)" <<'PY'
import os, struct, sys
work, bin, out = sys.argv[1:4]
cfg = os.path.join(work, 'config/oRVA')
side = '\ufeff[Version 1]\x00[RecordData]\r\nStartTime=1715335200\r\nEndTime=1715335499\r\n[DVR]\r\nName=Gate\r\nAddress=10.0.0.5\r\nPort=80\r\nChannels=4\r\n'
open(os.path.join(out, 'side-file'), 'wb').write(b'\x01' + side.encode('utf-16-le'))
open(os.path.join(out, 'profile'), 'wb').write(b'\x80' + side.encode('utf-16-le'))
open(os.path.join(out, 'dvr-list'), 'wb').write(b'\x02' + open(os.path.join(cfg, 'DVRSetting.ini'), 'rb').read())
open(os.path.join(out, 'group-list'), 'wb').write(b'\x03' + open(os.path.join(cfg, 'Group.ini'), 'rb').read())
lang = open(os.path.join(bin, 'Language/Lang.ini'), 'rb').read()
texts = open(os.path.join(bin, 'Language/English.ini'), 'rb').read()[:8192]
open(os.path.join(out, 'languages'), 'wb').write(b'\x04' + struct.pack('<H', len(lang)) + lang + texts)
PY
cp "$work/reg/user.db" "$(seeds fuzz_registry)/user.db"

# An e-map of two marks, written as the editor writes it (UTF-16 with its declaration).
python3 - "$(seeds fuzz_emap)" <<'PY'
import sys
xml = ('<?xml version="1.0" encoding="UTF-16"?>\r\n<Parent Depth="0"><MapInfo MapType="1"/><MarkList>'
       '<Mark01><ID>1</ID><Name>Gate</Name><Lat>120</Lat><Lon>80</Lon><Type>DVR</Type><LinkDVR>10.0.0.5:80</LinkDVR>'
       '<LinkChannel>0</LinkChannel></Mark01><Mark02><ID>2</ID><Name>Door</Name><Lat>700</Lat><Lon>470</Lon>'
       '<Type>Camera</Type><LinkDVR>10.0.0.5:80</LinkDVR><LinkChannel>3</LinkChannel></Mark02></MarkList></Parent>')
open(sys.argv[1] + '/map', 'wb').write(b'\xff\xfe' + xml.encode('utf-16-le'))
PY

# The update service's version record, and an updater with a signature.
python3 - "$(seeds fuzz_update)" <<'PY'
import struct, sys
record = b'17,15,140,600;\r\nupdate.example.com;\r\n80;\r\n/UpdateData/TAVQelUpdate;\r\nTAVVersionCheck\r\n'
open(sys.argv[1] + '/record', 'wb').write(b'\x00' + struct.pack('<H', len(record)) + record + bytes(64) + b'\x7fELF')
PY

# The links' packets: a login answer followed by a command, a video header.
out=$(seeds fuzz_net)
printf '\x02HTTP/1.1 200 OK\r\n\r\nQCM\xff\x10\x00\x00\x00\xa2\xa2\x00\x01\x00\x00\x00\x00' >"$out/login"
printf '\x00QVR\xff\x18\x00\x00\x00\x19\x00\x85\x00\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00' >"$out/video"
# A P2P key service's reply, as the stand-in's service answers.
printf '\x00{"key1":"VEFWLVVJRC0wMDAx","key2":""}' >"$out/p2p-key-reply"

# A DVR's day file (hours 10 and 11 of 2024-05-10 recorded) and event file
# (three events), as the simulator serves them to the playback windows.
python3 - "$(seeds fuzz_playback)" <<'PY'
import struct, sys
day = 1715299200
days = b''.join(b'TA\0\0' + struct.pack('<iII', day + h * 3600 + m * 60 + 59, 1, 1) + b'\0\0\0V'
                for h in (10, 11) for m in range(60))
def event(ch, kind, t, text=b''):
    return b'TA' + bytes([ch & 0xFF, kind]) + struct.pack('<I', t) + b'\0' + text.ljust(10, b'\0')[:10] + b'V'
events = event(3, 1, day + 36000) + event(-1, 3, day + 36100) + event(1, 2, day + 40000) + event(0, 4, day + 41000, b'admin')
for steer, name in ((0, 'day-and-events'), (0x81, 'day-and-events-filtered')):
    open(sys.argv[1] + '/' + name, 'wb').write(bytes([steer]) + struct.pack('<H', len(days)) + days + events)
PY
# The page server's requests as the map page sends them, with a file to serve.
python3 - "$(seeds fuzz_emap_web)" <<'PY'
import struct, sys
out = sys.argv[1]
xml = b'<?xml version="1.0"?><a/>'
reqs = [(0, b'GET /qelinfo.xml?rand=3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'),
        (4, b'GET /TAVQELMap.html HTTP/1.1\r\n\r\n'),
        (8, b'GET /qelmap.js HTTP/1.1\r\n\r\n'),
        (0, b'GET /webfiles/qelinfo.xml?rand=1 HTTP/1.1\r\n\r\n'),
        (3, b'GET /webfiles/icon_safe.png HTTP/1.1\r\n\r\n'),
        (0, b'GET /respond.xml?markclick=M12&rand=1 HTTP/1.1\r\n\r\n'),
        (0, b'GET /respondAttrChg.xml?zoomchg=12&lat=23.5&lon=120.25&rand=2 HTTP/1.1\r\n\r\n'),
        (0, b'GET /respond.xml?mapclick&lat=23.5&lng=-120.25&rand=4 HTTP/1.1\r\n\r\n')]
for i, (steer, r) in enumerate(reqs):
    open('%s/request-%d' % (out, i), 'wb').write(bytes([steer]) + struct.pack('<H', len(xml)) + xml + r)
PY
# The page server's socket: those requests as a browser's pieces, one cut
# inside "HTTP", one after a long request line sent many times over, one from
# a client that stops sending, one while the server stops.
python3 - "$(seeds fuzz_emap_socket)" <<'PY'
import struct, sys
out = sys.argv[1]
def part(b): return struct.pack('<H', len(b)) + b
req = b'GET /qelinfo.xml?rand=3 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n'
open(out + '/request', 'wb').write(b'\x00' + req)
open(out + '/request-in-pieces', 'wb').write(b'\x00' + part(req[:5]) + part(req[5:25]) + part(req[25:26]) + req[26:])
open(out + '/request-cut-in-http', 'wb').write(b'\x00' + part(b'GET /qelmap.js HT') + b'TP/1.1\r\n\r\n')
open(out + '/client-stops-sending', 'wb').write(b'\x01' + b'GET /TAVQELMap.html')
open(out + '/long-request-line', 'wb').write(bytes([3 << 2]) + part(b'GET /respond.xml?mapclick&lat=1&lng=2') + b'&x=' + b'9' * 61)
open(out + '/server-stopping', 'wb').write(b'\x02' + req)
PY

# E-map pictures: a map picture as the editor saves it (BMP, 24 bits), and
# small pictures of the other formats the image reader takes.
out=$(seeds fuzz_emap_picture)
python3 - "$out" <<'PY'
import struct, sys
w, h = 16, 12
pixels = b''.join(bytes(b for x in range(w) for b in ((x * 16) % 256, (y * 20) % 256, 128)) for y in range(h))
bmp = (b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54) +
       struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels)
for steer, name in ((0, 'editor'), (1, 'view-own-size'), (3, 'view-small-window')):
    open('%s/bmp-%s' % (sys.argv[1], name), 'wb').write(bytes([steer]) + bmp)
PY
for f in png jpg gif; do
  ffmpeg -loglevel error -f lavfi -i testsrc=size=16x12:rate=1 -frames:v 1 -y "$work/picture.$f"
  { printf '\x00'; cat "$work/picture.$f"; } >"$out/$f-editor"
  { printf '\x03'; cat "$work/picture.$f"; } >"$out/$f-view-small-window"
done

# The record folder: a recording and its side file as ORVA's recorder
# leaves them, a recording without its side file, a side file without its
# recording, a side file spelt otherwise, a link and a name of no recording.
python3 - "$rvw" "$(seeds fuzz_record_folder)" <<'PY'
import struct, sys
rvw, out = sys.argv[1:3]
start = 1705312800  # 2024-01-15 10:00:00, the recording's first second
head = open(rvw, 'rb').read()[:8192]
def side(t, name='Gate', ip='10.0.0.5'):
    text = ('[Version 1]\r\n[RecordData]\r\nStartTime=%d\r\nEndTime=%d\r\n[DVR]\r\nIP=%s\r\nName=%s\r\nPort=80\r\n'
            'Channels=4\r\n' % (t, t + 2, ip, name))
    return b'\xff\xfe' + text.encode('utf-16-le')
def entry(kind, folder, number, body):
    b = bytes([kind | folder << 3]) + struct.pack('<I', number) + body
    return struct.pack('<H', len(b)) + b
pair = entry(0, 0, start, side(start)) + entry(1, 0, start, head)
for steer, name in ((0, 'listed'), (1, 'recovered'), (3, 'recovered-to-its-end')):
    open('%s/pair-%s' % (out, name), 'wb').write(bytes([steer]) + pair)
mixed = (pair + entry(1, 1, start + 600, head) + entry(0, 1, start + 1200, side(start + 1200)) +
         entry(2, 0, start + 60, side(start + 60)) + entry(3, 2, 0, b'readme.txt') +
         entry(5, 0, start + 5, b'1705312800.ini'))
for steer, name in ((0, 'listed'), (1, 'recovered')):
    open('%s/folders-%s' % (out, name), 'wb').write(bytes([steer]) + mixed)
PY
echo "seeds made"
