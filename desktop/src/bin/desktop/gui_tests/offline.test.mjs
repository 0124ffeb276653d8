// Nothing the desktop program runs reaches the network: the program runs under strace, which follows
// every process it starts (WebKit's web and network processes among them), through the single-file
// flow and the batch flow. No internet socket may appear and no name lookup (a query to a name
// server, a question to the name-service cache daemon or to systemd-resolved). The one exception is
// WebDriver's own channel: WebKit's automation listens on the loopback port the driver hands the
// program in WEBKIT_INSPECTOR_SERVER, and its processes connect to it; only that port is excused.
// WebKit's inspector addresses in the environment are the user's, and the program serves on none.
//
// usage: node --test offline.test.mjs   (under xvfb-run; ZR_DESKTOP_EXE, ZR_NETWORK_LINES; needs
// WebKitWebDriver, strace, dbus-daemon and gnome-keyring-daemon)
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { missingTools, ScratchInstall } from "./scratch.mjs";
import { freePort, sleep } from "./webdriver.mjs";
import { batchOutputs, clickWhenReady, doneFiles, preview, runBatch, textOf, toReview, withInstall, write } from "./page_driver.mjs";

const program = process.env.ZR_DESKTOP_EXE;
const networkLines = process.env.ZR_NETWORK_LINES;
const STRACE = "/usr/bin/strace";
const COMMANDS = ["detect_file", "preview_file", "process_file", "create_matter", "expand_batch_inputs", "start_batch"];
let skipReason = null;
// Addresses for WebKit's inspector servers, as a user's environment might name them.
const inspectors = {};

before(async () => {
  inspectors.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${await freePort()}`;
  inspectors.WEBKIT_INSPECTOR_HTTP_SERVER = `127.0.0.1:${await freePort()}`;
  assert.ok(program && existsSync(program), `no program at ${program}`);
  assert.ok(networkLines && existsSync(networkLines), `no zr_network_lines at ${networkLines}`);
  assert.ok(existsSync(STRACE), "scripts/setup installs strace");
  skipReason = missingTools();
});

// Addresses in the documents, which nothing may fetch or look up.
const LETTER = "Dear Mr. Carter,\n\nSee http://192.0.2.1/terms and https://www.example.com/a.png, or write to john.carter@example.com.\n";
const LETTERS = {
  "a.txt": "Please write to maria.lopez@example.org or see http://192.0.2.1/.\n",
  "b.txt": "Invoice for anna.berg@example.net, phone +44 20 7946 0958.\n",
  "c.md": "![logo](http://192.0.2.1/logo.png) Contact peter.holm@example.com.\n",
};

// A Word file whose hyperlink and picture point outside (the picture linked, not embedded): the
// original pane's layout preview renders both. Written by Python's zipfile.
function writeLinkedDocx(path) {
  const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
  const R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const DRAWING =
    'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" ' +
    `xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" xmlns:r="${R}"`;
  const picture =
    '<w:r><w:drawing><wp:inline><wp:extent cx="952500" cy="952500"/><wp:docPr id="1" name="logo"/>' +
    '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>' +
    '<pic:nvPicPr><pic:cNvPr id="1" name="logo.png"/><pic:cNvPicPr/></pic:nvPicPr>' +
    '<pic:blipFill><a:blip r:link="rId2"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>' +
    '<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="952500" cy="952500"/></a:xfrm><a:prstGeom prst="rect"/></pic:spPr>' +
    "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
  const parts = {
    "[Content_Types].xml":
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    "_rels/.rels":
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      `<Relationship Id="rId1" Type="${R}/officeDocument" Target="word/document.xml"/></Relationships>`,
    "word/_rels/document.xml.rels":
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      `<Relationship Id="rId1" Type="${R}/hyperlink" Target="http://192.0.2.1/terms" TargetMode="External"/>` +
      `<Relationship Id="rId2" Type="${R}/image" Target="http://192.0.2.1/logo.png" TargetMode="External"/></Relationships>`,
    "word/document.xml":
      `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document ${W} ${DRAWING}><w:body>` +
      '<w:p><w:r><w:t xml:space="preserve">Write to john.carter@example.com about the lease. </w:t></w:r>' +
      '<w:hyperlink r:id="rId1"><w:r><w:t>The terms</w:t></w:r></w:hyperlink></w:p>' +
      `<w:p>${picture}</w:p></w:body></w:document>`,
  };
  const script = "import json,sys,zipfile\nparts=json.load(sys.stdin)\nwith zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n  [z.writestr(n,v) for n,v in parts.items()]\n";
  const r = spawnSync("python3", ["-c", script, path], { input: JSON.stringify(parts), encoding: "utf8" });
  assert.equal(r.status, 0, `python3 could not write the Word file: ${r.stderr}`);
}

// Besides the network calls, bind (a socket serving on a port) and execve with its environment (-v;
// -s long enough for the driver's address), which tells which processes were followed and the
// driver's port. GIO's proxy lookup for the driver's loopback address (libproxy asks the name-service
// cache daemon for the port's service name) is the harness's too: the dummy resolver answers "direct"
// without asking anyone. A load by the program itself would still show its internet socket. The
// program gets the inspector's HTTP address too, on which it must not serve in a session either.
const STRACE_ARGS = ["-f", "-qq", "-v", "-s", "128", "-e", "trace=socket,connect,sendto,bind,execve"];
const traced = (log) => [
  STRACE, ...STRACE_ARGS, "-o", log, "-E", "GIO_USE_PROXY_RESOLVER=dummy",
  "-E", `WEBKIT_INSPECTOR_HTTP_SERVER=${inspectors.WEBKIT_INSPECTOR_HTTP_SERVER}`,
];

// Checks the log of a run that has ended: the program and WebKit's processes were followed, and
// none of them made a network call but on the driver's channel (`port`, when given).
function checkLog(log, port) {
  assert.ok(existsSync(log), `no strace log at ${log}`);
  const lines = readFileSync(log, "utf8").split("\n");
  for (const exe of [program, "/WebKitWebProcess", "/WebKitNetworkProcess"]) {
    assert.ok(lines.some((l) => l.includes(`execve("`) && l.includes(`${exe}"`)), `strace did not follow ${exe}`);
  }
  const r = spawnSync(networkLines, port ? [log, port] : [log], { encoding: "utf8", maxBuffer: 1 << 26 });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, "", "network calls of the program or its helpers");
}

// The driver's port, from the program's environment as strace shows its execve.
function driverPort(log) {
  const port = readFileSync(log, "utf8").match(/"WEBKIT_INSPECTOR_SERVER=127\.0\.0\.1:(\d+)"/)?.[1];
  assert.ok(port, "no driver port in the program's environment");
  return port;
}

test("the single-file and batch flows open no internet socket and look up no name", (t) => {
  let log = null;
  return withInstall(
    t,
    {
      program,
      skip: skipReason,
      commands: COMMANDS,
      ready: ".wb-pick-button",
      wrap: (install) => traced((log = join(install.home, "strace.log"))),
      after: () => checkLog(log, driverPort(log)),
    },
    async (s, install) => {
      // One document: drop, detect, review, preview, write.
      const path = join(install.docs, "letter.txt");
      writeFileSync(path, LETTER);
      await toReview(s, path, "Carter");
      await preview(s);
      const w = await write(s);
      assert.equal(w.seen, ".wb-done", `no done step: ${await textOf(s, ".wb-alert-text, .wb-refusal")}`);
      const { output } = await doneFiles(s);
      assert.ok(!readFileSync(output, "utf8").includes("john.carter@example.com"), "the address is still in the output");

      // A Word file with outside links, shown in the layout preview, then written.
      await clickWhenReady(s, ".wb-done-again");
      const docx = join(install.docs, "lease.docx");
      writeLinkedDocx(docx);
      await toReview(s, docx, "Carter", { create: false });
      await s.until("return !!document.querySelector('.wb-layout-preview[data-status=ok][data-mode=layout]')", 20000);
      assert.equal(await s.run("return !!document.querySelector('.wb-layout-preview a[href*=\"192.0.2.1\"], .wb-layout-preview img')"), true,
        "the layout preview shows neither the link nor the picture");
      const d = await write(s);
      assert.equal(d.seen, ".wb-done", `no done step: ${await textOf(s, ".wb-alert-text, .wb-refusal")}`);
      const written = spawnSync("unzip", ["-p", (await doneFiles(s)).output], { encoding: "utf8", maxBuffer: 1 << 24 });
      assert.equal(written.status, 0, written.stderr);
      assert.ok(!written.stdout.includes("john.carter@example.com"), "the address is still in the Word output");

      // Hints a page can give that its Content-Security-Policy does not cover: a preconnect makes the
      // network process connect by itself unless the program turns the feature off.
      await s.run(`for (const [rel, href] of [["preconnect", "http://192.0.2.1/"], ["dns-prefetch", "//dns-prefetch.example.com"]]) {
        const link = document.createElement("link");
        link.rel = rel;
        link.href = href;
        document.head.append(link);
      }`);
      await sleep(2000);

      // A folder through the batch view.
      const folder = join(install.docs, "letters");
      mkdirSync(folder);
      for (const [name, text] of Object.entries(LETTERS)) writeFileSync(join(folder, name), text);
      await runBatch(s, folder, Object.keys(LETTERS).length, "Letters");
      const outputs = await batchOutputs(s);
      assert.deepEqual(Object.keys(outputs).sort(), Object.keys(LETTERS));
      for (const [name, out] of Object.entries(outputs)) {
        assert.ok(out && existsSync(out), `no output for ${name}: ${out}`);
        assert.ok(!readFileSync(out, "utf8").includes("@example."), `an address is still in ${out}`);
      }
    },
  );
});

// Started by the user, not by WebDriver, with both inspector addresses in its environment: the
// program runs until its page's processes are up and serves on neither.
test("started with WebKit's inspector addresses in the environment, the program serves on none", async (t) => {
  if (skipReason) return t.skip(skipReason);
  const install = await ScratchInstall.create();
  try {
    const log = join(install.home, "strace.log");
    // The program is the first process strace started; it takes WebKit's processes with it.
    const programPid = () => {
      const line = readFileSync(log, "utf8").split("\n").find((l) => l.includes(`execve("${program}"`));
      return Number(line?.match(/^(\d+) /)?.[1]);
    };
    const strace = spawn(STRACE, [...STRACE_ARGS, "-o", log, program], { env: { ...install.env, ...inspectors }, stdio: "ignore" });
    const ended = new Promise((resolve) => strace.on("exit", resolve));
    try {
      const started = () => existsSync(log) && readFileSync(log, "utf8").includes('/WebKitWebProcess"');
      for (let i = 0; i < 400 && !started() && strace.exitCode === null; i++) await sleep(50);
      assert.ok(started(), "the program did not start its web process");
      await sleep(3000); // the page loads
      assert.ok(programPid() > 0, "no process id for the program in the log");
    } finally {
      if (strace.exitCode === null) {
        if (existsSync(log) && programPid() > 0) process.kill(programPid(), "SIGTERM");
        else strace.kill("SIGKILL");
      }
      await ended;
    }
    checkLog(log, null);
  } finally {
    install.stop();
  }
});
