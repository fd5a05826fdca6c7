import { TitleBar } from './title-bar/TitleBar';

// The main page's frame. The home page and its providers mount into it.
export function MainPage() {
  return (
    <>
      <TitleBar title="Corvane Korbethimal" />
      <div className="app-root">
        <div className="main-frame">
          <main className="main-content-container at-top at-bottom">
            <div className="page-container active">
              <section className="main-content" aria-label="Home">
                <h1 className="font-24-semibold">Corvane Korbethimal</h1>
              </section>
            </div>
          </main>
        </div>
      </div>
    </>
  );
}
