<?php
// Writes a zip archive entry by entry, exactly as told, hostile names and links included: what the
// import scenarios feed fennox. Entries are stored (not compressed), with Unix modes.
//
//   php make-zip.php OUT.zip SPEC...
//
// SPEC is one of
//   f:NAME=TEXT    a file holding TEXT
//   F:NAME=PATH    a file holding the content of PATH
//   d:NAME         a folder (NAME should end in "/")
//   l:NAME=TARGET  a symbolic link to TARGET

if ($argc < 2) {
    fwrite(STDERR, "usage: make-zip.php OUT.zip SPEC...\n");
    exit(2);
}
$out = $argv[1];
$entries = array();
foreach (array_slice($argv, 2) as $spec) {
    $kind = substr($spec, 0, 2);
    $rest = substr($spec, 2);
    $eq = strpos($rest, '=');
    $name = $eq === false ? $rest : substr($rest, 0, $eq);
    $value = $eq === false ? '' : substr($rest, $eq + 1);
    switch ($kind) {
        case 'f:': $entries[] = array($name, $value, 0100644); break;
        case 'F:':
            $data = file_get_contents($value);
            if ($data === false) { fwrite(STDERR, "cannot read $value\n"); exit(1); }
            $entries[] = array($name, $data, 0100644);
            break;
        case 'd:': $entries[] = array($name, '', 040755); break;
        case 'l:': $entries[] = array($name, $value, 0120777); break;
        default: fwrite(STDERR, "unknown entry kind in '$spec'\n"); exit(2);
    }
}

$dos_time = 0;
$dos_date = (44 << 9) | (1 << 5) | 1;  // 2024-01-01
$body = '';
$central = '';
foreach ($entries as $e) {
    list($name, $data, $mode) = $e;
    $crc = crc32($data);
    $size = strlen($data);
    $offset = strlen($body);
    $body .= pack('VvvvvvVVVvv', 0x04034b50, 20, 0x0800, 0, $dos_time, $dos_date, $crc, $size, $size, strlen($name), 0)
           . $name . $data;
    $central .= pack('VvvvvvvVVVvvvvvVV', 0x02014b50, (3 << 8) | 20, 20, 0x0800, 0, $dos_time, $dos_date, $crc, $size,
                     $size, strlen($name), 0, 0, 0, 0, ($mode << 16) & 0xFFFFFFFF, $offset)
              . $name;
}
$end = pack('VvvvvVVv', 0x06054b50, 0, 0, count($entries), count($entries), strlen($central), strlen($body), 0);
if (file_put_contents($out, $body . $central . $end) === false) {
    fwrite(STDERR, "cannot write $out\n");
    exit(1);
}
