// The console's browser tests: Playwright driving Debian's Chromium, headless,
// against the clockd that the test console_browser_tests starts (its address
// in CONSOLE_URL, its archive's kind in CONSOLE_ARCHIVE: the project's name
// in the report). Every wait is bounded; the run as a whole too, below the
// ctest's TIMEOUT (tests/console/CMakeLists.txt).
import { defineConfig } from '@playwright/test';

const url = process.env.CONSOLE_URL;
if (!url)
    throw new Error('CONSOLE_URL is not set: run these browser tests through ctest ' +
                    '(ctest --test-dir build/release -L console), which starts clocksim and clockd for them');
const output = process.env.CONSOLE_TEST_OUTPUT ?? 'test-output';
const archive = process.env.CONSOLE_ARCHIVE ?? 'site';

export default defineConfig({
    testDir: 'cases',
    outputDir: output,
    timeout: 60_000,
    globalTimeout: 360_000,
    expect: { timeout: 10_000 },
    retries: 0,
    forbidOnly: true,
    workers: 2,
    reporter: [['list']],
    projects: [{ name: archive }],
    use: {
        baseURL: url,
        browserName: 'chromium',
        headless: true,
        // Debian's Chromium, never a browser Playwright would download.
        launchOptions: { executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium' },
        screenshot: 'only-on-failure',
        trace: 'retain-on-failure',
        viewport: { width: 1024, height: 720 },
    },
});
