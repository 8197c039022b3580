// The console's browser tests: Playwright driving Debian's Chromium, headless,
// against the clockd that the test console_browser_tests starts (its address
// in CONSOLE_URL). Every wait is bounded; the run as a whole too, below the
// ctest's TIMEOUT (tests/console/CMakeLists.txt).
import { defineConfig } from '@playwright/test';

const url = process.env.CONSOLE_URL;
if (!url)
    throw new Error('CONSOLE_URL is not set: run these browser tests through ctest ' +
                    '(ctest --test-dir build/release -L console), which starts clocksim and clockd for them');
const output = process.env.CONSOLE_TEST_OUTPUT ?? 'test-output';

export default defineConfig({
    testDir: 'cases',
    outputDir: output,
    timeout: 60_000,
    globalTimeout: 240_000,
    expect: { timeout: 10_000 },
    retries: 0,
    forbidOnly: true,
    workers: 2,
    reporter: [['list']],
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
